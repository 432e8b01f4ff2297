// The program's one window.
#pragma once

#include "common/result.h"
#include "platform/app.h"

namespace velmora::launcher {

inline constexpr const char* kMainWindowLabel = "main";

platform::WindowSpec main_window_spec();

// Builds the main window on the start page, guarded by allow_navigation.
Result<void> build_main_window(const platform::AppHandle& app);

}  // namespace velmora::launcher
