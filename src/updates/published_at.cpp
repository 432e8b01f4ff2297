/*
 * Parses an RFC 3339 date-time by fixed character positions into a UTC instant, keeping the
 * fraction as nanoseconds and the written offset in minutes. Field syntax is checked first, then
 * value ranges, then the optional fraction and the required zone. Any text left after the zone
 * rejects the whole input.
 */
#include "updates/published_at.h"

#include <string>

namespace velmora::updates {
namespace {

bool digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
    // Counting years from March puts the leap day at the end of the year. For the first day of the
    // Unix epoch, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080
    // − 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Error invalid(std::string_view text) { return fail("\"" + std::string(text) + "\" is not an RFC 3339 date-time"); }

}  // namespace

Result<PublishedAt> parse_rfc3339(std::string_view text) {
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return invalid(text);
    // The month is range-checked before days_in_month is reached, because that function indexes
    // its table with month − 1.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60 || (second == 60 && minute != 59))
        return invalid(text);

    size_t at = 19;
    std::uint32_t nanos = 0;
    if (text[at] == '.') {
        ++at;
        size_t start = at;
        // Each digit is weighted by the next lower power of ten, so ".25" gives 2 × 100000000 + 5
        // × 10000000 = 250000000 nanoseconds. After nine digits the scale is zero.
        std::uint32_t scale = 100000000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits beyond nanoseconds are read and dropped.
            nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return invalid(text);
    }

    int offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return invalid(text);
        // East of UTC is positive: "+05:30" gives 330 minutes, which are later subtracted as 19800
        // seconds to reach UTC.
        offset = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return invalid(text);
    }
    if (at != text.size()) return invalid(text);

    if (second == 60) {
        second = 59;
        nanos = 999999999;
    }
    PublishedAt result;
    result.unix_seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                          static_cast<std::int64_t>(offset) * 60;
    result.nanoseconds = nanos;
    result.offset_minutes = offset;
    return result;
}

}  // namespace velmora::updates
