#include "launcher/main_window.h"

#include "launcher/navigation_guard.h"

namespace velmora::launcher {

platform::WindowSpec main_window_spec() {
    platform::WindowSpec spec;
    spec.label = kMainWindowLabel;
    spec.title = "Velmora";
    spec.start_url = platform::asset_url("index.html");
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 900;
    spec.min_height = 600;
    spec.navigation_guard = [](const std::string& url) { return allow_navigation_to(url); };
    return spec;
}

Result<void> build_main_window(const platform::AppHandle& app) { return platform::create_window(app, main_window_spec()); }

}  // namespace velmora::launcher
