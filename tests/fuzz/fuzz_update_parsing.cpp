// Feeds arbitrary bytes to everything that reads text coming from outside
// the program in an update check: the settings object, the release manifest
// (and the decision built on it), publication dates and endpoint templates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updates/published_at.h"
#include "updates/release_manifest.h"
#include "updates/request_url.h"
#include "updates/update_decision.h"
#include "updates/update_settings.h"

using namespace velmora;
using namespace velmora::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)parse_rfc3339(text);
    (void)percent_encode_version(text);
    static const SemVer current = parse_semver("0.2.0").value();
    (void)request_url(text, current);

    const nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return 0;

    auto settings = read_update_settings(document);
    auto manifest = parse_release_manifest(document);
    if (manifest) {
        UpdateSettings used = settings ? *settings : UpdateSettings{};
        for (bool downgrades : {false, true}) {
            used.allow_downgrades = downgrades;
            (void)decide_update(*manifest, document, used, current, platform_keys("windows", "x86_64", "nsis"));
            (void)decide_update(*manifest, document, used, current, build_platform_keys());
        }
    }
    return 0;
}
