// Test hooks of the GTK backend: off unless the named environment variable
// names a file. End-to-end tests read what the window was told or showed
// this way; pages gain nothing from it.
#pragma once

#include <string>

namespace velmora::platform {

inline constexpr const char* kScriptLogVariable = "VL_TEST_SCRIPT_LOG";  // scripts run in pages
inline constexpr const char* kNoticeLogVariable = "VL_TEST_NOTICE_LOG";  // notices shown in windows

// Appends `line` and a line end to the file named by `variable`, if any.
void append_test_log(const char* variable, const std::string& line);

}  // namespace velmora::platform
