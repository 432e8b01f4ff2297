// Handing over to an update installer: where temporary update folders go,
// where msiexec lives, starting the installer through the system shell and
// ending the process once it runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace velmora::platform {

// The system's temporary folder (Windows: GetTempPath2W, else GetTempPathW;
// Linux: $TMPDIR when set, else /tmp).
Result<std::filesystem::path> temp_folder();

// SYSTEMROOT as UTF-8 when it is set and valid Unicode.
std::optional<std::string> system_root();

// Starts `file` with `parameters` through the shell (Windows: ShellExecuteW,
// verb "open", SW_SHOW). A failure carries the text for the shell's return
// value.
Result<void> start_installer(const std::string& file, const std::string& parameters);

// Ends the process at once with exit code 0, without the program's own exit
// handling, so the installer can replace the program.
[[noreturn]] void exit_for_installer();

}  // namespace velmora::platform
