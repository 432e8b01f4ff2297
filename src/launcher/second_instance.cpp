#include "launcher/second_instance.h"

#include "launcher/main_window.h"

namespace velmora::launcher {

void on_second_instance(const platform::AppHandle& app, const std::vector<std::string>&, const std::string&) {
    if (!app.has_window(kMainWindowLabel)) return;
    // Each step is best effort; a failure does not stop the next.
    (void)app.unminimize(kMainWindowLabel);
    (void)app.show(kMainWindowLabel);
    (void)app.set_focus(kMainWindowLabel);
}

}  // namespace velmora::launcher
