/*
 * Decides whether a manifest offers an update and, if so, which download and signature apply. The
 * result is an UpdateRecord that also carries the settings along.
 */
#include "updates/update_decision.h"

#include "updates/build_target.h"

namespace velmora::updates {

// Keys run from most specific to least: for target "linux", arch "x86_64" and bundle "deb" they
// are "linux-x86_64-deb" then "linux-x86_64". An "unknown" bundle gives only the second.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, std::string_view bundle_type) {
    std::string base = std::string(target) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (bundle_type != "unknown") keys.push_back(base + "-" + std::string(bundle_type));
    keys.push_back(std::move(base));
    return keys;
}

std::vector<std::string> build_platform_keys(std::string_view bundle_type) {
    return platform_keys(kBuildTarget, kBuildArch, bundle_type);
}

bool release_offered(const SemVer& release, const SemVer& current, bool allow_downgrades) {
    // With downgrades allowed, any different version is offered, older ones included; otherwise
    // only a strictly newer one is.
    if (allow_downgrades) return !identical(release, current);
    return compare_versions(release, current) > 0;
}

CheckOutcome decide_update(const ReleaseManifest& manifest, const UpdateSettings& settings,
                           const SemVer& current_version, const std::vector<std::string>& keys) {
    if (!release_offered(manifest.version, current_version, settings.allow_downgrades)) return NoUpdate{};

    const PlatformEntry* chosen = nullptr;
    // Declared outside the branch so that chosen still points to live storage when the record is
    // filled.
    PlatformEntry dynamic;
    if (manifest.platforms) {
        for (const std::string& key : keys) {
            if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
                chosen = &it->second;
                break;
            }
        }
        if (!chosen) {
            std::string tried;
            for (const std::string& key : keys) tried += (tried.empty() ? "" : ", ") + key;
            return fail("the release has no platform entry for any of: " + tried);
        }
    } else {
        // The endpoint already chose the file for this platform.
        dynamic = PlatformEntry{manifest.url.value_or(""), manifest.signature.value_or("")};
        chosen = &dynamic;
    }

    UpdateRecord record;
    record.version = manifest.version;
    record.current_version = current_version.to_string();
    record.notes = manifest.notes;
    record.date = manifest.pub_date;
    record.download_url = chosen->url;
    record.signature = chosen->signature;
    record.settings = settings;
    return record;
}

}  // namespace velmora::updates
