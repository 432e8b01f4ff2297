// Puts the installer of a verified update package into a fresh temporary
// update folder: the package itself for an executable installer, a Windows
// Installer package or a Debian package, the chosen entry for a ZIP archive.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "updates/installer_command.h"

namespace velmora::updates {

struct PreparedInstaller {
    std::filesystem::path folder;     // the temporary update folder
    std::filesystem::path installer;  // the file to hand to the shell or msiexec
    InstallerKind kind = InstallerKind::Executable;
};

// The first top-level entry, in the order the folder lists them, that is a
// file with the extension exactly "exe" or "msi".
Result<PreparedInstaller> find_extracted_installer(const std::filesystem::path& folder);

// Creates the update folder in `temp_root` and fills it. On failure the
// folder is gone again.
Result<PreparedInstaller> prepare_installer(std::string_view package, const std::filesystem::path& temp_root,
                                            std::string_view app_name, std::string_view version);

}  // namespace velmora::updates
