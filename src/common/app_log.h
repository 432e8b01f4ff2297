// Velmora's own log, velmora.log in the data folder: what the program did,
// one line per event, for a user to send with a support question. Each line
// is "<UTC time> <text>"; the file is appended to and, past about 1 MiB,
// moved aside to velmora.log.1 (replacing the older one), so at most two
// files of that size exist. Callers put nothing secret and nothing from a
// page's content into a line. Every error is ignored: the log never stops
// the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::app_log {

inline constexpr std::uintmax_t kRotateAtBytes = 1024 * 1024;
inline constexpr std::string_view kFileName = "velmora.log";

// Any thread. From now on lines go to `file` (its folder is created when
// missing); before the first call they are dropped.
void open(const std::filesystem::path& file, std::uintmax_t rotate_at = kRotateAtBytes);

// Any thread. Appends one line; line breaks and other control characters in
// `text` become spaces, so one event stays one line.
void write(std::string_view text);

// "2026-12-14T07:05:09.042Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);

}  // namespace velmora::app_log
