// Facts about this build that the update endpoint sees: the target system
// and the processor architecture (the installer kind is the installed
// copy's: updates/installed_kind.h).
#pragma once

#include <string_view>

namespace velmora::updates {

#ifdef _WIN32
inline constexpr std::string_view kBuildTarget = "windows";
#else
inline constexpr std::string_view kBuildTarget = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildArch = "x86_64";
#else
#error "only x86_64 builds are released"
#endif

}  // namespace velmora::updates
