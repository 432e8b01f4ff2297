// What the Windows backend's files share about the application state.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/app.h"

namespace velmora::platform::windows {

// True on the thread that runs the event loop.
bool on_ui_thread(const AppHandle& app);

// Any thread. Runs `fn` on the UI thread (at once when called there) and
// waits for it until `deadline` (a GetTickCount64 value); false when it did
// not run by then or there is no loop to run it.
bool run_on_ui_thread(std::function<void()> fn, unsigned long long deadline);

// UI thread. The program's main window while it is shown, else null: the
// owner of a box that must stay in front of it.
HWND visible_main_window();

}  // namespace velmora::platform::windows
