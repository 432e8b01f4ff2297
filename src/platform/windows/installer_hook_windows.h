// What must happen just before an installer replaces the program. The
// installer's start lives with the operating-system calls; the web views
// it must wait for belong to the window layer, which registers the step.
#pragma once

#include <functional>

namespace velmora::platform::windows {

// Runs on the update thread right before the installer is started; none
// until set (a program without windows, the installer's own tests).
void set_before_installer(std::function<void()> hook);

}  // namespace velmora::platform::windows
