// Semantic Versioning 2.0.0: parsing, precedence and the total order that
// breaks precedence ties by build metadata.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmora {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build-metadata identifiers

    std::string to_string() const;
};

// Parses a complete version text; nothing is trimmed and no prefix is allowed.
Result<SemVer> parse_semver(std::string_view text);

// Removes every leading lower-case 'v' (release manifests and signed
// versions may carry them). Upper-case 'V' stays and then fails to parse.
std::string_view strip_v_prefix(std::string_view text);

// SemVer precedence: build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Precedence, then build metadata as the last tie-break (no build ranks
// below any build; identifiers compare like pre-release identifiers), so two
// versions differing only in build metadata are never equal.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

// Every part equal, build metadata included.
bool identical(const SemVer& a, const SemVer& b);

}  // namespace velmora
