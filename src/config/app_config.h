// Everything compiled into the executable: identity, update settings,
// package information and the embedded assets. Built once at start-up,
// read-only afterwards, shared by every thread without locks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/embedded_asset.h"
#include "common/result.h"
#include "common/semver.h"

namespace velmora::config {

struct ConfigurationRecord {
    std::string product_name;
    std::string version;     // the configured version text
    std::string identifier;  // reverse-domain application identifier
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    nlohmann::json plugins;  // {"updater": {...}}
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct CompiledConfig {
    ConfigurationRecord record;
    PackageInfo package;
};

// The inputs a build can vary; the defaults are this build's.
struct BuildInputs {
    std::string version_text;
    std::string updater_pubkey;
    std::string updater_endpoint;
    std::string updater_json_override;  // replaces the whole "updater" object when not empty
};
BuildInputs default_build_inputs();

// Fails when the version text is not a semantic version or the updater
// override is not a JSON object.
Result<CompiledConfig> build_configuration(const BuildInputs& inputs = default_build_inputs());

using velmora::EmbeddedAsset;

// The embedded asset table: exactly one key, "/index.html".
std::optional<EmbeddedAsset> find_asset(std::string_view key);
std::vector<std::string_view> asset_keys();

// The 256-pixel PNG of the application icon (the default window icon).
std::string_view window_icon_png();

}  // namespace velmora::config
