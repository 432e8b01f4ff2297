// What the server wrote to server.log during one start, for the start
// page's failure message: its last lines, short enough to read at a glance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::launcher {

inline constexpr std::size_t kLogTailLines = 20;
inline constexpr std::size_t kLogTailBytes = 4096;

// The last `max_lines` lines of `text`, then no more than its last
// `max_bytes` bytes (cut after a line break where one is near enough,
// never inside a UTF-8 sequence). CR LF counts as one line break; the
// final line break and trailing empty lines are dropped.
std::string last_lines(std::string_view text, std::size_t max_lines = kLogTailLines,
                       std::size_t max_bytes = kLogTailBytes);

// The size of `log` now (0 when it does not exist): where this start's
// output will begin.
std::uint64_t log_size_now(const std::filesystem::path& log);

// The last lines of what was appended to `log` from byte `offset` on; all
// of it when the file is now shorter (it was replaced). Empty when nothing
// was written or the file cannot be read.
std::string log_tail_since(const std::filesystem::path& log, std::uint64_t offset);

}  // namespace velmora::launcher
