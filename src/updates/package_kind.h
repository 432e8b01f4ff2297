// What an update package is, judged from its first bytes alone.
#pragma once

#include <string_view>

namespace velmora::updates {

enum class PackageKind { Zip, Executable, WindowsInstaller, DebianPackage, Invalid };

PackageKind detect_package_kind(std::string_view package);

// Whether this build can install a package of this kind: a Debian package
// on Linux; a ZIP archive, an executable installer or a Windows Installer
// package on Windows.
bool installs_on_this_platform(PackageKind kind);

}  // namespace velmora::updates
