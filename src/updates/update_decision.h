// Whether a valid release manifest offers this installation an update, and
// which of its entries this build downloads.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/semver.h"
#include "updates/release_manifest.h"
#include "updates/update_record.h"
#include "updates/update_settings.h"

namespace velmora::updates {

struct NoUpdate {
    bool operator==(const NoUpdate&) const = default;
};

// The three ways a check ends.
using CheckOutcome = std::variant<Error, NoUpdate, UpdateRecord>;

// target-arch-bundle (left out when the bundle kind is "unknown"), then
// target-arch.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, std::string_view bundle_type);

// The keys of this build installed as `bundle_type`.
std::vector<std::string> build_platform_keys(std::string_view bundle_type);

// Offered when newer (build metadata breaking ties), or with allowDowngrades
// when different in any part.
bool release_offered(const SemVer& release, const SemVer& current, bool allow_downgrades);

// The version decision, then the platform entry, then the record.
CheckOutcome decide_update(const ReleaseManifest& manifest, const UpdateSettings& settings,
                           const SemVer& current_version, const std::vector<std::string>& keys);

}  // namespace velmora::updates
