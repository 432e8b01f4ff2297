#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Valid {
    const char* text;
    std::int64_t unix_seconds;
    std::uint32_t nanoseconds;
    std::int32_t offset_minutes;
};

// unix_seconds were computed with Python's datetime.fromisoformat(...).timestamp()
// and node's Date.parse (year 0000); leap-second rows are the following
// second's value (23:59:59Z plus one), since neither tool accepts :60.
const Valid kValid[] = {
    {"1970-01-01T00:00:00Z", 0, 0, 0},
    {"1985-04-12T23:20:50.52Z", 482196050, 520000000, 0},
    {"1996-12-19T16:39:57-08:00", 851042397, 0, -480},
    {"1937-01-01T12:00:27.87+00:20", -1041337173, 870000000, 20},
    {"2000-02-29T12:00:00+05:30", 951805800, 0, 330},
    {"2024-02-29t23:59:59.999999999z", 1709251199, 999999999, 0},
    {"2024-02-29T23:59:59.1234567891234Z", 1709251199, 123456789, 0},
    {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
    {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
    {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
    {"1900-03-01T00:00:00-00:00", -2203891200, 0, 0},
    {"2038-01-19T03:14:08Z", 2147483648, 0, 0},
    {"1969-12-31T23:59:59.5Z", -1, 500000000, 0},
    {"2025-06-30T01:02:03-23:59", 1751331663, 0, -1439},
    {"2025-06-30T01:02:03+23:59", 1751158983, 0, 1439},
    {"2016-12-31T23:59:60Z", 1483228800, 0, 0},
    {"1990-12-31T15:59:60-08:00", 662688000, 0, -480},
};

TEST(Rfc3339, ParsesDateTimes) {
    for (const auto& v : kValid) {
        SCOPED_TRACE(v.text);
        auto r = parse_rfc3339(v.text);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_EQ(r->unix_seconds, v.unix_seconds);
        EXPECT_EQ(r->nanoseconds, v.nanoseconds);
        EXPECT_EQ(r->offset_minutes, v.offset_minutes);
    }
}

TEST(Rfc3339, RejectsWhatTheGrammarDoesNot) {
    const char* invalid[] = {
        "",
        "2024-01-01",                  // a date alone
        "2024-01-01T00:00:00",         // no offset
        "2024-01-01 00:00:00Z",        // space separator
        "2024-01-01T00:00Z",           // no seconds
        "2024-01-01T00:00:00.Z",       // empty fraction
        "2024-01-01T00:00:00,5Z",      // comma fraction
        "2024-01-01T00:00:00+0100",    // offset without colon
        "2024-01-01T00:00:00+01",      // offset without minutes
        "2024-01-01T00:00:00+24:00",   // offset hour out of range
        "2024-01-01T00:00:00+01:60",   // offset minute out of range
        "2024-01-01T00:00:00UTC",
        "2024-01-01T00:00:00Zx",       // trailing text
        " 2024-01-01T00:00:00Z",
        "2024-01-01T00:00:00Z ",
        "24-01-01T00:00:00Z",          // two-digit year
        "+2024-01-01T00:00:00Z",
        "2024-1-01T00:00:00Z",
        "2024-00-01T00:00:00Z",
        "2024-13-01T00:00:00Z",
        "2024-01-00T00:00:00Z",
        "2024-01-32T00:00:00Z",
        "2023-02-29T00:00:00Z",        // not a leap year
        "1900-02-29T00:00:00Z",        // century, not a leap year
        "2024-04-31T00:00:00Z",
        "2024-01-01T24:00:00Z",
        "2024-01-01T23:60:00Z",
        "2024-01-01T23:59:61Z",
        "2024-01-01T12:00:60Z",        // leap second not at the end of a UTC day
        "2016-12-31T23:59:60+01:00",   // 22:59:60Z
        "2024-01-01X00:00:00Z",
        "2024-01-01T00:00:00z+01:00",
    };
    for (const char* text : invalid) EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
}

}  // namespace
}  // namespace velmora
