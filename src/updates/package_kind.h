// What an update package is, judged from its first bytes alone.
#pragma once

#include <string_view>

namespace velmora::updates {

enum class PackageKind { Zip, Executable, WindowsInstaller, DebianPackage, Invalid };

PackageKind detect_package_kind(std::string_view package);

}  // namespace velmora::updates
