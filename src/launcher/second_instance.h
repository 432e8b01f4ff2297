// What the running instance does when another start hands over to it.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"

namespace velmora::launcher {

// UI thread. Brings the main window back: restores it from the minimised
// state, shows it and focuses it; nothing when there is no main window yet.
// The forwarded arguments and working folder are not used.
void on_second_instance(const platform::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velmora::launcher
