/*
 * Validates a release manifest JSON object into a ReleaseManifest, stopping at the first problem
 * with a message that names the member. The version comes from "version" or "name", optional
 * members go through one helper that treats null as absent, and URLs are only checked to parse. A
 * manifest either lists platform entries, each needing a URL and a signature, or gives a top-level
 * url and signature itself.
 */
#include "updates/release_manifest.h"

#include <nlohmann/json.hpp>

#include "common/url.h"

namespace velmora::updates {
namespace {

using nlohmann::json;

// A member that is absent or null reads as nothing; any other non-string is
// a type error.
Result<std::optional<std::string>> optional_string(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(std::string("\"") + name + "\" must be a string");
    return std::optional<std::string>{it->get<std::string>()};
}

Result<void> check_url(const std::string& text, const std::string& where) {
    auto url = parse_url(text);
    if (!url) return fail(where + " \"" + text + "\" is not a URL: " + url.message());
    return {};
}

// Type errors in "url" or "signature" are reported before their absence. Only the URL's syntax is
// checked; the signature text is kept as given.
Result<PlatformEntry> read_platform_entry(const std::string& key, const json& entry) {
    const std::string where = "platform \"" + key + "\"";
    if (!entry.is_object()) return fail(where + " must be an object");
    auto url = optional_string(entry, "url");
    if (!url) return url.error();
    auto signature = optional_string(entry, "signature");
    if (!signature) return signature.error();
    if (!*url) return fail(where + " has no \"url\"");
    if (!*signature) return fail(where + " has no \"signature\"");
    if (auto r = check_url(**url, where + " url"); !r) return r.error();
    return PlatformEntry{std::move(**url), std::move(**signature)};
}

}  // namespace

Result<ReleaseManifest> parse_release_manifest(const nlohmann::json& document) {
    if (!document.is_object()) return fail("the manifest is not a JSON object");
    ReleaseManifest manifest;

    auto version = document.find("version");
    auto name = document.find("name");
    // Either key may carry the version, but giving both is refused rather than preferring one of
    // them.
    if (version != document.end() && name != document.end())
        return fail("the manifest gives both \"version\" and \"name\"");
    auto given = version != document.end() ? version : name;
    if (given == document.end()) return fail("the manifest has no \"version\"");
    if (!given->is_string()) return fail("\"version\" must be a string");
    // A leading 'v' is stripped before parsing, so "v1.4.0" and "1.4.0" give the same version.
    auto parsed = parse_semver(strip_v_prefix(given->get_ref<const std::string&>()));
    if (!parsed) return fail("\"version\" is not a semantic version: " + parsed.message());
    manifest.version = std::move(*parsed);

    auto notes = optional_string(document, "notes");
    if (!notes) return notes.error();
    manifest.notes = std::move(*notes);

    auto pub_date = optional_string(document, "pub_date");
    if (!pub_date) return pub_date.error();
    if (*pub_date) {
        auto date = parse_rfc3339(**pub_date);
        if (!date) return fail("\"pub_date\": " + date.message());
        manifest.pub_date = *date;
    }

    auto url = optional_string(document, "url");
    if (!url) return url.error();
    if (*url) {
        // A top-level URL is checked whenever it is present, even when platform entries exist and
        // would be used instead.
        if (auto r = check_url(**url, "\"url\""); !r) return r.error();
    }
    manifest.url = std::move(*url);

    auto signature = optional_string(document, "signature");
    if (!signature) return signature.error();
    manifest.signature = std::move(*signature);

    auto platforms = document.find("platforms");
    // A null "platforms" is treated like an absent one, so the manifest then falls back to the
    // dynamic form.
    if (platforms != document.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return fail("\"platforms\" must be an object");
        // Every entry must be complete, not only the one this build would pick.
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, value] : platforms->items()) {
            auto entry = read_platform_entry(key, value);
            if (!entry) return entry.error();
            entries.emplace(key, std::move(*entry));
        }
        manifest.platforms = std::move(entries);
    } else {
        // Without platform entries both top-level fields are required, which lets decide_update
        // read them without further checks.
        if (!manifest.url) return fail("the manifest has neither \"platforms\" nor \"url\"");
        if (!manifest.signature) return fail("the manifest has neither \"platforms\" nor \"signature\"");
    }
    return manifest;
}

}  // namespace velmora::updates
