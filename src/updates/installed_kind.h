// How this copy of the program was installed, as the update endpoint
// ({{bundle_type}}) and the release manifest's platform keys name it, so that
// a copy is updated by the same kind of installer that put it in place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::updates {

// The Windows Installer package writes this file beside velmora.exe, holding
// "msi"; it goes with the package's other files on removal or upgrade.
inline constexpr std::string_view kInstallerRecordFileName = "installer-kind";

// The kind of a Windows copy from its record's content (nullopt: no record):
// "msi" for the package's record, "nsis" otherwise, since neither the NSIS
// installer nor a copy put in place by hand leaves a record.
std::string_view windows_bundle_type(const std::optional<std::string>& record);

// The kind of the copy whose executable lies in `program_folder`: on Windows
// read from its record as above; the Linux build ships as a Debian package.
std::string_view installed_bundle_type(const std::filesystem::path& program_folder);

}  // namespace velmora::updates
