// Modal message boxes for the update prompts and notices: no parent window,
// an information or warning icon, one OK button or two labelled buttons.
#pragma once

#include <optional>
#include <string>

#include "platform/app.h"

namespace velmora::platform {

enum class MessageKind { Info, Warning };

struct MessageButtons {
    std::string accept;   // the first button; choosing it answers true
    std::string decline;
};

// Any thread; blocks until the user answers. From a worker the box is shown
// on the UI thread while the caller waits and the event loop keeps running;
// on the UI thread itself the box runs its own nested loop. True only when
// the accepting button (or, without buttons, OK) was chosen; Esc or the
// close button answer false.
bool show_message_box(const AppHandle& app, MessageKind kind, const std::string& title, const std::string& text,
                      const std::optional<MessageButtons>& buttons);

}  // namespace velmora::platform
