// Handing an address to the user's default web browser, or a folder to the
// file manager.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace velmora::platform {

// Asks the desktop to open `url` in the default browser (xdg-open on Linux,
// ShellExecuteW on Windows), without waiting for the browser. The url is
// passed as one argument, never through a shell; callers hand over only
// addresses they have parsed and checked.
Result<void> open_in_browser(const std::string& url);

// Asks the desktop to show `folder` in the file manager, the same way
// (xdg-open on Linux, ShellExecuteW on Windows), without waiting for it.
Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace velmora::platform
