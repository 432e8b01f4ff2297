// The version a release signature names in its trusted comment, and the
// rule that ties it to the offered version.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.h"

namespace velmora::updates {

// The trusted comment is split at every TAB; the first field that begins
// with "version:" names the signed version (the rest of that field).
std::optional<std::string_view> signed_version_in(std::string_view trusted_comment);

// Without a signed version: accepted unless `require_signed_version`.
// With one: both texts, after dropping leading lower-case 'v's, must read as
// the same version (build metadata included); when either does not read,
// the full texts must be identical.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered_version,
                                  bool require_signed_version);

}  // namespace velmora::updates
