// Handing over to an update installer: where temporary update folders go,
// where msiexec lives, starting the installer through the system shell and
// ending the process once it runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace velmora::platform {

// The system's temporary folder, as temp_dir() in paths.h (Windows:
// GetTempPath2W, else GetTempPathW; Linux: $TMPDIR when set, else /tmp).
// Failures as values, for the update code. A backend with an OS layer
// forwards to temp_dir().
Result<std::filesystem::path> temp_folder();

// SYSTEMROOT as UTF-8 when it is set and valid Unicode.
std::optional<std::string> system_root();

// The system's message for an error code, followed by " (os error N)": the
// same text as system_error_text in files.h, to which a backend with an OS
// layer forwards.
std::string os_error_text(int code);

// Starts `file` with `parameters` through the shell (Windows: ShellExecuteW,
// no owner, verb "open", no working folder, SW_SHOW). When the shell
// refuses, the failure carries `failure_text` of its return value.
using ShellFailureText = std::function<std::string(std::intptr_t)>;
Result<void> start_installer(const std::string& file, const std::string& parameters,
                             const ShellFailureText& failure_text);

// Ends the process at once with exit code 0, without the program's own exit
// handling, so the installer can replace the program.
[[noreturn]] void exit_for_installer();

}  // namespace velmora::platform
