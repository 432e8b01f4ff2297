/*
 * Converts FILETIME ticks to a system_clock time point by moving the epoch to 1970 and scaling
 * each tick to 100 ns.
 */
#include "platform/windows/wall_time_windows.h"

#include <cstdint>

namespace velmora::platform::windows {

std::optional<std::chrono::system_clock::time_point> wall_time(const FILETIME& time) {
    // FILETIME counts 100 ns steps since 1601-01-01 UTC.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
    // kUnixEpoch plus 10,000,000 ticks gives 1,000,000,000 ns, one second after 1970; fewer ticks
    // than kUnixEpoch give nothing.
    if (ticks < kUnixEpoch) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds((ticks - kUnixEpoch) * 100)));
}

}  // namespace velmora::platform::windows
