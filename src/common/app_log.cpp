/*
 * Writes timestamped, one-line entries to a single process-wide log file, and moves the file to a
 * ".1" copy when the next line would take it past a size limit. open sets the path and the limit.
 * Until open has been called, write drops every line. One heap-allocated LogFile holds this shared
 * state, and its mutex serialises open and write. utc_timestamp builds each line's prefix in UTC
 * to the millisecond.
 */
#include "common/app_log.h"
#include "common/owner_only_file.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

namespace velmora::app_log {
namespace {

// path stays empty until open, and write uses that emptiness to mean logging is off.
struct LogFile {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
    std::uintmax_t rotate_at = kRotateAtBytes;
};

LogFile& log_file() {
    static LogFile* f = new LogFile;  // never destroyed: threads may write until the process ends
    return *f;
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
// civil_from_days).
void civil_from_days(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    // Shifts the day count so it starts on a 1 March; a leap day then falls at the end of a year.
    // An era is a block of 400 years, or 146097 days. Day 0 traces as days 719468, era 4, doe
    // 135080, yoe 369, doy 306, mp 10, giving day 1, month 1 and year 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// Turns control characters and DEL into spaces, so one entry cannot break into several log lines
// or forge a timestamp.
std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    std::int64_t days = ms / 86400000;
    std::int64_t in_day = ms % 86400000;
    // Division truncates toward zero, so times before 1970 borrow a day. For example, -1 ms gives
    // days -1 and in_day 86399999, which prints as 1969-12-31T23:59:59.999Z.
    if (in_day < 0) {
        in_day += 86400000;
        --days;
    }
    int year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                  static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
    return text;
}

void open(const std::filesystem::path& file, std::uintmax_t rotate_at) {
    LogFile& log = log_file();
    std::lock_guard lock(log.mutex);
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    log.path = file;
    log.rotate_at = rotate_at;
}

void write(std::string_view text) {
    const std::string line = utc_timestamp(std::chrono::system_clock::now()) + " " + one_line(text) + "\n";
    LogFile& log = log_file();
    std::lock_guard lock(log.mutex);
    if (!log.path) return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(*log.path, ec);
    // A file that does not exist yet reports an error and skips rotation. Only one older copy is
    // kept, and it is removed first so the rename can take its name. Rename errors are ignored.
    if (!ec && size + line.size() > log.rotate_at) {
        std::filesystem::path older = *log.path;
        older += ".1";
        std::error_code ignored;
        std::filesystem::remove(older, ignored);
        std::filesystem::rename(*log.path, older, ignored);
    }
    // Append mode creates the file when it is missing, for example right after a rotation, so
    // restrict_to_owner runs only after the file has been opened.
    std::ofstream out(*log.path, std::ios::binary | std::ios::app);
    restrict_to_owner(*log.path);
    out << line;
}

}  // namespace velmora::app_log
