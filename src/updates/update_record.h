// What a check that offers a release hands to the prompt, the download and
// the installation.
#pragma once

#include <optional>
#include <string>

#include "common/rfc3339.h"
#include "common/semver.h"
#include "updates/update_settings.h"

namespace velmora::updates {

// The manifest's "pub_date", as parsed.
using PublishedAt = velmora::Rfc3339DateTime;

struct UpdateRecord {
    SemVer version;               // the offered version (no leading 'v')
    std::string current_version;  // the program's own version text
    std::optional<std::string> notes;
    std::optional<PublishedAt> date;
    std::string download_url;
    std::string signature;        // base64 of a minisign signature file
    UpdateSettings settings;      // key, signed-version rule, installer and HTTP options
};

}  // namespace velmora::updates
