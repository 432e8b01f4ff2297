// Strict RFC 3339 date-time parsing ("date-time" of section 5.6): a full
// date, 'T' or 't', a full time with optional fraction, and 'Z', 'z' or a
// numeric offset. A date alone, a space separator or a missing offset fail.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace velmora {

struct Rfc3339DateTime {
    std::int64_t unix_seconds = 0;    // the instant, UTC; a leap second counts as the next second
    std::uint32_t nanoseconds = 0;    // fraction digits beyond nine are dropped
    std::int32_t offset_minutes = 0;  // the offset the text was written with ("-00:00" reads as 0)

    bool operator==(const Rfc3339DateTime&) const = default;
};

Result<Rfc3339DateTime> parse_rfc3339(std::string_view text);

}  // namespace velmora
