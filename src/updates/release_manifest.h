// The JSON document an update endpoint serves, read and validated.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "common/semver.h"
#include "updates/published_at.h"

namespace velmora::updates {

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct ReleaseManifest {
    SemVer version;  // leading lower-case 'v's removed
    std::optional<std::string> notes;
    std::optional<PublishedAt> pub_date;
    // Static form: present. Dynamic form: absent, and url/signature are set.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Fails with the reason when the document is not a valid manifest. A null
// member counts as absent.
Result<ReleaseManifest> parse_release_manifest(const nlohmann::json& document);

}  // namespace velmora::updates
