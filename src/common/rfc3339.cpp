/*
 * Parses an RFC 3339 date-time by moving one position through the text with fixed-width digit
 * readers and single-character checks, checking each field's range as it goes. The date and time
 * become seconds since 1970 through a civil-to-days conversion, and then the offset is subtracted
 * to give UTC. A fraction keeps up to nine digits as nanoseconds, and a second of 60 is accepted
 * only where it falls at the end of a UTC day.
 */
#include "common/rfc3339.h"

#include <string>

#include "common/ascii.h"

namespace velmora {
namespace {

// Reads exactly n digits at text[pos], advancing pos.
bool read_digits(std::string_view text, size_t& pos, size_t n, int& out) {
    // Fails without advancing pos when fewer than n characters remain or one of them is not a
    // digit; out may then hold a partial value.
    if (pos + n > text.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[pos + i];
        if (!is_ascii_digit(c)) return false;
        out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool expect(std::string_view text, size_t& pos, char a, char b = '\0') {
    // With b left as NUL only a matches; passing 'T' and 't' accepts either letter.
    if (pos >= text.size() || (text[pos] != a && (b == '\0' || text[pos] != b))) return false;
    ++pos;
    return true;
}

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; the caller checks that before this indexes the table.
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so February's leap day becomes the last day of its year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

Result<Rfc3339DateTime> parse_rfc3339(std::string_view text) {
    auto invalid = [&](const char* why) {
        return fail("invalid RFC 3339 date-time \"" + std::string(text) + "\": " + why);
    };
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, day))
        return invalid("malformed date");
    if (month < 1 || month > 12) return invalid("month out of range");
    if (day < 1 || day > days_in_month(year, month)) return invalid("day out of range");
    if (!expect(text, pos, 'T', 't')) return invalid("missing 'T' and time");
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, second))
        return invalid("malformed time");
    if (hour > 23 || minute > 59 || second > 60) return invalid("time out of range");

    Rfc3339DateTime out;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t digits = 0;
        std::uint32_t nanos = 0;
        while (pos < text.size() && is_ascii_digit(text[pos])) {
            // Digits past the ninth are read but ignored, which truncates instead of rounding.
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return invalid("empty fraction");
        // Scales the fraction to nanoseconds: ".5" reads nanos 5 from one digit, then eight
        // multiplications by 10 give 500000000.
        for (size_t i = digits; i < 9; ++i) nanos *= 10;
        out.nanoseconds = nanos;
    }

    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int off_h, off_m;
        if (!read_digits(text, pos, 2, off_h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, off_m))
            return invalid("malformed offset");
        if (off_h > 23 || off_m > 59) return invalid("offset out of range");
        out.offset_minutes = sign * (off_h * 60 + off_m);
    } else {
        return invalid("missing offset");
    }
    if (pos != text.size()) return invalid("trailing characters");

    std::int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                         hour * 3600 + minute * 60 + second;
    // Local time minus the offset: 01:00+01:00 gives local 3600 and an offset of 60 minutes, so
    // UTC 0.
    out.unix_seconds = local - static_cast<std::int64_t>(out.offset_minutes) * 60;
    if (second == 60) {
        // A leap second is only ever inserted as the last second of a UTC day
        // (23:59:60Z, or the same instant written with an offset).
        std::int64_t utc_second_of_day = ((out.unix_seconds - 1) % 86400 + 86400) % 86400;
        if (utc_second_of_day != 86399) return invalid("leap second not at the end of a UTC day");
    }
    return out;
}

}  // namespace velmora
