// Feeds arbitrary bytes to everything that reads text coming from outside
// the program in an update check: the settings object, the release manifest
// (and the decision built on it), publication dates and endpoint templates.
// Property, judged from the offered version's own parts rather than by the
// program's comparison: against the installed 0.2.0, a manifest's version is
// offered without allowDowngrades exactly when it is newer (a larger
// major.minor.patch, or the same one with no pre-release and some build
// metadata, which breaks the tie above a version without); with
// allowDowngrades exactly when it differs in any part. An offer carries the
// manifest's version.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/outside_json.h"
#include "common/rfc3339.h"
#include "updates/release_manifest.h"
#include "updates/request_url.h"
#include "updates/update_decision.h"
#include "updates/update_settings.h"
#include "fuzz_check.h"

using namespace velmora;
using namespace velmora::updates;

namespace {

bool same_core_as_installed(const SemVer& v) { return v.major == 0 && v.minor == 2 && v.patch == 0; }

bool newer_than_installed(const SemVer& v) {
    if (std::tie(v.major, v.minor, v.patch) > std::make_tuple(std::uint64_t{0}, std::uint64_t{2}, std::uint64_t{0})) return true;
    return same_core_as_installed(v) && v.pre.empty() && !v.build.empty();
}

bool identical_to_installed(const SemVer& v) { return same_core_as_installed(v) && v.pre.empty() && v.build.empty(); }

bool same_parts(const SemVer& a, const SemVer& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

void check_offer(const CheckOutcome& outcome, const SemVer& version, bool downgrades) {
    const bool offered = downgrades ? !identical_to_installed(version) : newer_than_installed(version);
    VL_FUZZ_CHECK(std::holds_alternative<NoUpdate>(outcome) == !offered);
    if (const auto* record = std::get_if<UpdateRecord>(&outcome)) VL_FUZZ_CHECK(same_parts(record->version, version));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)parse_rfc3339(text);
    (void)percent_encode_version(text);
    static const SemVer current = parse_semver("0.2.0").value();
    (void)request_url(text, current, "nsis");

    const auto parsed = parse_outside_json(text);
    if (!parsed) return 0;
    const nlohmann::json& document = *parsed;

    auto settings = read_update_settings(document);
    auto manifest = parse_release_manifest(document);
    if (manifest) {
        UpdateSettings used = settings ? *settings : UpdateSettings{};
        for (bool downgrades : {false, true}) {
            used.allow_downgrades = downgrades;
            check_offer(decide_update(*manifest, used, current, platform_keys("windows", "x86_64", "nsis")),
                        manifest->version, downgrades);
            check_offer(decide_update(*manifest, used, current, build_platform_keys("msi")),
                        manifest->version, downgrades);
        }
    }
    return 0;
}
