// RFC 3339 date-times, as release manifests give their publication time.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace velmora::updates {

struct PublishedAt {
    std::int64_t unix_seconds = 0;    // the instant, UTC
    std::uint32_t nanoseconds = 0;
    std::int32_t offset_minutes = 0;  // the offset the text was written with

    bool operator==(const PublishedAt&) const = default;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; 'T' and 'Z' may be lower
// case. A date or a time alone is rejected. A leap second (:60) is accepted at
// the last minute of an hour and counts as the last nanosecond of :59.
Result<PublishedAt> parse_rfc3339(std::string_view text);

}  // namespace velmora::updates
