// Handing over to an update installer: where temporary update folders go,
// where msiexec lives, starting the installer through the system shell (or
// installing a system package and starting the installed program) and
// ending the process once that is done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmora::platform {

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

// Installs a system package file and waits until it has finished (Linux: a
// .deb through the program's install helper, run with pkexec unless the
// program runs as root, which installs a private copy of the file only when
// `signature`, base64 of the release's minisign signature file, verifies
// over it against the helper's compiled-in key). `package` must be an
// absolute path ending in ".deb". Fails when the helper is not installed or
// cannot be started, the user declines, the file changed after the
// verification, the helper refuses the package (not the program's, or an
// older version where its build allows no downgrade), or the package
// manager reports an error. Windows: not offered, always a failure.
Result<void> install_system_package(const std::filesystem::path& package, std::string_view signature);

// Starts the installed program by its installed path (Linux:
// /usr/bin/velmora) with `args` after the program name, in a session of its
// own, without waiting for it. Windows: not offered, always a failure.
Result<void> start_installed_program(const std::vector<std::string>& args);

// Ends the process at once with exit code 0, without the program's own exit
// handling, so the installer can replace the program.
[[noreturn]] void exit_for_installer();

}  // namespace velmora::platform
