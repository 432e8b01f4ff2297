// The URL actually requested for one update endpoint: the endpoint with its
// template variables filled in for this build and this version.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "common/semver.h"
#include "common/url.h"

namespace velmora::updates {

// Control bytes, DEL, non-ASCII bytes and '+' as %XX (upper-case hex); a
// version with build metadata must not turn into a space in a query.
std::string percent_encode_version(std::string_view version_text);

// Normalises the endpoint as the URL parser serialises it, substitutes
// {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} (in the path
// they appear percent-encoded), and parses the result. `bundle_type` is the
// installed copy's kind (updates/installed_kind.h).
Result<Url> request_url(std::string_view endpoint, const SemVer& current_version, std::string_view bundle_type);

}  // namespace velmora::updates
