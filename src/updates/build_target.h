// Facts about this build that the update endpoint sees: the target system,
// the processor architecture and the installer kind recorded when packaging.
#pragma once

#include <string_view>

namespace velmora::updates {

#ifdef _WIN32
inline constexpr std::string_view kBuildTarget = "windows";
// A Windows release is to be packaged as an NSIS installer.
inline constexpr std::string_view kBundleType = "nsis";
#else
inline constexpr std::string_view kBuildTarget = "linux";
// The Linux build ships as a Debian package.
inline constexpr std::string_view kBundleType = "deb";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildArch = "x86_64";
#else
#error "only x86_64 builds are released"
#endif

}  // namespace velmora::updates
