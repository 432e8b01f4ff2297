// Windows FILETIME values (process and file times) on the wall clock.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

namespace velmora::platform::windows {

// Nothing for a time before 1970, which no file or process of ours has.
std::optional<std::chrono::system_clock::time_point> wall_time(const FILETIME& time);

}  // namespace velmora::platform::windows
