// The message box of message_box.h as the Win32 backend itself shows it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/message_box.h"

namespace velmora::platform::windows {

// UI thread: a modal task dialog with its own nested loop; the answer as
// show_message_box gives it. With an `owner`, the dialog stays above that
// window (and the window is disabled while it shows).
bool show_task_dialog(MessageKind kind, const std::string& title, const std::string& text,
                      const std::optional<MessageButtons>& buttons, HWND owner = nullptr);

}  // namespace velmora::platform::windows
