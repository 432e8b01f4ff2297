// What the running instance does when another start hands over to it.
#pragma once

#include <string>
#include <vector>

#include "launcher/link_inbox.h"
#include "platform/app.h"

namespace velmora::launcher {

// UI thread. Brings the main window back: restores it from the minimised
// state, shows it and focuses it (when it exists yet). A link among the forwarded arguments is opened in it (link_opening.h);
// the working folder is not used.
void on_second_instance(const platform::AppHandle& app, LinkInbox& links, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace velmora::launcher
