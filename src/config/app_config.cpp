/*
 * Assembles the compiled configuration record and package information from a BuildInputs, failing
 * early on a bad updater override or version text.
 */
#include "config/app_config.h"

namespace velmora::config {

Result<CompiledConfig> build_configuration(const BuildInputs& in) {
    CompiledConfig c;
    c.record.product_name = "Velmora";
    c.record.version = in.version_text;
    c.record.identifier = "com.tarrowind.velmora";
    c.record.frontend_dist = "../ui";
    c.record.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns", "icons/icon.ico"};

    nlohmann::json updater;
    if (!in.updater_json_override.empty()) {
        // Without exceptions, malformed text parses to a discarded value, which is not an object,
        // so it fails the same check as valid JSON that is not an object.
        updater = nlohmann::json::parse(in.updater_json_override, nullptr, /*allow_exceptions=*/false);
        if (!updater.is_object()) return fail("the \"updater\" settings override is not a JSON object");
    } else {
        // The default updater object lists the single configured endpoint and the public key as
        // given.
        updater = {{"endpoints", nlohmann::json::array({in.updater_endpoint})}, {"pubkey", in.updater_pubkey}};
    }
    c.record.plugins = nlohmann::json::object({{"updater", std::move(updater)}});

    auto version = parse_semver(in.version_text);
    if (!version) return version.error();
    c.package = {c.record.product_name, std::move(*version), "",
                 "Velmora as its own window: starts the local Velmora server on a free port and shows it "
                 "(scaffold, not released)",
                 "velmora-app"};
    return c;
}

}  // namespace velmora::config
