// The file and parameter string that start an installer: the executable
// installer's switches, or msiexec with a Windows Installer package. A Debian
// package is handed to the system's package manager instead (see
// platform::install_system_package) and has no command here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/update_settings.h"

namespace velmora::updates {

enum class InstallerKind { Executable, WindowsInstaller, DebianPackage };

struct InstallerCommand {
    std::string file;        // what the shell starts
    std::string parameters;  // items joined by single spaces
};

// A program argument quoted so that the program started with it reads it
// back unchanged (CommandLineToArgvW's rules), for the executable
// installer's command line and inside LAUNCHAPPARGS.
std::string quote_for_executable_installer(std::string_view arg);

// A property value on msiexec's command line: in quotes, each quote doubled.
std::string quote_for_windows_installer_property(std::string_view value);

// `system_root` is SYSTEMROOT when it is set and valid Unicode.
std::string msiexec_path(const std::optional<std::string>& system_root);

// `kind` is Executable or WindowsInstaller. `installer_path` is the written
// installer file or the chosen archive entry; `program_args` are the running program's arguments without its path.
// `working_folder`, when known, is the running program's current folder, in
// which the installer starts the new program (the executable installer's
// "/CWD=<folder>" before /ARGS, the package's LAUNCHAPPDIR); without it the
// program starts in its install folder.
InstallerCommand build_installer_command(InstallerKind kind, const std::string& installer_path,
                                         const InstallerSettings& settings,
                                         const std::vector<std::string>& program_args,
                                         const std::optional<std::string>& system_root,
                                         const std::optional<std::string>& working_folder = std::nullopt);

// The executable installer (NSIS) keeps its command line, and the line with
// which it restarts the program, in strings of this many UTF-16 units with
// the terminating NUL; a longer line is cut.
inline constexpr std::size_t kExecutableInstallerLineLimit = 1024;

// Whether the executable installer can take `command` whole and restart the
// program at `program` with the same arguments. When it cannot, it must not
// be started: the program would run again with altered arguments.
bool fits_executable_installer(const InstallerCommand& command, const std::filesystem::path& program);

}  // namespace velmora::updates
