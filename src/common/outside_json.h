// JSON that comes from outside the program (a release manifest, runtime.json,
// settings and state files): parsed only when it nests no deeper than a fixed
// limit, so a hostile document cannot build a tree whose copying or walking
// recurses once per level until the stack runs out.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmora {

// Arrays and objects inside one another: 64 is accepted, 65 is not.
inline constexpr std::size_t kOutsideJsonNestingLimit = 64;

// The document in `text`, or a failure for text that is not JSON or nests
// deeper than the limit. The depth is checked in a first pass that builds
// nothing and stops at the first level too deep; no recursion happens in
// either pass. A NUL byte is not JSON (the parser would take it for the end).
Result<nlohmann::json> parse_outside_json(std::string_view text);

}  // namespace velmora
