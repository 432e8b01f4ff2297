/*
 * Describes the main window and creates it with a fixed start page and size, guards that let only
 * allowed navigations through and log refusals, and web data under the application's data and
 * cache folders.
 */
#include "launcher/main_window.h"

#include "common/app_log.h"
#include "common/window_state.h"
#include "launcher/navigation_guard.h"
#include "launcher/navigation_log.h"
#include "launcher/page_permissions.h"
#include "platform/paths.h"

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
    // The frame guard below differs only in also admitting about:srcdoc.
    spec.navigation_guard = [](const std::string& url) {
        const bool allowed = allow_navigation_to(url);
        if (!allowed) app_log::write(refused_navigation_log_line(url));
        return allowed;
    };
    spec.frame_navigation_guard = [](const std::string& url) {
        const bool allowed = allow_frame_navigation_to(url);
        if (!allowed) app_log::write(refused_navigation_log_line(url));
        return allowed;
    };
    // The decision reads SERVER_PORT at call time, and port 0 never matches, so no page opens here
    // before the server's port is stored.
    spec.opens_in_window = [](const std::string& url) { return opens_in_window(url); };
    spec.permission_prompt_origin = [](const std::string& page_url) { return permission_prompt_origin_of(page_url); };
    return spec;
}

platform::WebData web_data_in(const std::filesystem::path& data_folder, const std::filesystem::path& cache_folder) {
    platform::WebData data;
    data.storage_folder = data_folder / "webview";
    data.cache_folder = cache_folder / "webview";
    data.zoom_file = data_folder / "zoom-level";
    return data;
}

// Any other value, such as "true" or "01", or an unset variable leaves the tools off.
bool developer_tools_requested(const std::optional<std::string>& value) { return value && *value == "1"; }

Result<void> build_main_window(const platform::AppHandle& app, std::string_view identifier) {
    platform::WindowSpec spec = main_window_spec();
    auto data = platform::local_data_folder(identifier);
    auto cache = platform::local_cache_folder(identifier);
    // Web data is set only when both folders are found; otherwise the spec's default stays.
    if (data && cache) spec.web_data = web_data_in(*data, *cache);
    // The state file needs only the data folder, so it is kept even without a cache folder.
    if (data) spec.state_file = *data / kWindowStateFileName;
    spec.developer_tools = developer_tools_requested(platform::env_var("VL_DEVTOOLS"));
    return platform::create_window(app, spec);
}

}  // namespace velmora::launcher
