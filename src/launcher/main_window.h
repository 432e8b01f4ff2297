// The program's one window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/app.h"

namespace velmora::launcher {

inline constexpr const char* kMainWindowLabel = "main";

// The window and its page policy: the navigation guard, and permission
// prompts for the local server's pages only. Keeps no web data.
platform::WindowSpec main_window_spec();

// Where the web view keeps its data: "webview" in the data folder (cookies,
// storage, the zoom level beside it) and in the cache folder, both named
// after the application identifier, never after the executable.
platform::WebData web_data_in(const std::filesystem::path& data_folder, const std::filesystem::path& cache_folder);

// VL_DEVTOOLS=1 (exactly) turns the inspector on, so that an app's author
// can look at a failing page on a user's machine; off otherwise.
bool developer_tools_requested(const std::optional<std::string>& value);

// Builds the main window on the start page, guarded by allow_navigation,
// with its web data in the folders of `identifier` (in memory only when
// those cannot be determined) and its place kept in window-state.json of
// the data folder.
Result<void> build_main_window(const platform::AppHandle& app, std::string_view identifier);

}  // namespace velmora::launcher
