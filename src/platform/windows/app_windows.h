// What the Windows backend's files share about the application state.
#pragma once

#include "platform/app.h"

namespace velmora::platform::windows {

// True on the thread that runs the event loop.
bool on_ui_thread(const AppHandle& app);

}  // namespace velmora::platform::windows
