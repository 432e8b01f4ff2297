#include "launcher/second_instance.h"

#include "launcher/link_opening.h"
#include "launcher/main_window.h"

namespace velmora::launcher {

void on_second_instance(const platform::AppHandle& app, LinkInbox& links, const std::vector<std::string>& args,
                        const std::string&) {
    if (app.has_window(kMainWindowLabel)) {
        // Each step is best effort; a failure does not stop the next.
        (void)app.unminimize(kMainWindowLabel);
        (void)app.show(kMainWindowLabel);
        (void)app.set_focus(kMainWindowLabel);
    }
    // Before the window exists a link waits like one given at start.
    receive_links(app, links, args);
}

}  // namespace velmora::launcher
