// The 20-hour throttle between update checks and its record, the file
// "last-update-check" in the data folder: the time of the last successful
// check in whole seconds since the Unix epoch, as plain decimal digits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora::updates {

inline constexpr std::string_view kCheckRecordFileName = "last-update-check";
inline constexpr std::uint64_t kCheckIntervalSeconds = 72000;

// Reads a record's bytes tolerantly: surrounding Unicode white space (CR and
// LF included) is ignored and a leading '+' is allowed. Anything that is not
// an unsigned 64-bit decimal number, or not valid UTF-8, reads as 0 ("never
// checked").
std::uint64_t parse_check_record(std::string_view bytes);

// Plain decimal digits, no sign, no leading zeros, no line end.
std::string format_check_record(std::uint64_t seconds);

// Due when at least the check interval has passed since `last`; a recorded
// time ahead of `now` counts as no time passed.
bool check_due(std::uint64_t last, std::uint64_t now);

// The recorded time from the data folder; 0 when the file is missing or
// unreadable.
std::uint64_t read_check_record(const std::filesystem::path& data_folder);

// Writes the record whole. The data folder is not created.
Result<void> write_check_record(const std::filesystem::path& data_folder, std::uint64_t seconds);

// Whole seconds since the Unix epoch; none when the clock is before it.
std::optional<std::uint64_t> unix_now();

// The throttle test on a data folder as resolved (a folder that could not
// be resolved means no check is due) and the current time.
bool update_check_due_in(const Result<std::filesystem::path>& data_folder, std::optional<std::uint64_t> now);

// Records `now` (0 when the clock is before the epoch); does nothing when the
// data folder could not be resolved, and ignores a failed write.
void record_update_check_in(const Result<std::filesystem::path>& data_folder, std::optional<std::uint64_t> now);

}  // namespace velmora::updates
