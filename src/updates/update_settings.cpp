/*
 * Reads the "updater" JSON object into UpdateSettings and stops at the first bad member with a
 * message that names it. read_update_settings reads the endpoints, the required pubkey, five
 * boolean flags and the optional "windows" object, in that order. It checks the endpoint URLs only
 * at the end, because the https rule depends on the dangerousInsecureTransportProtocol flag read
 * before it. The flags and the two "windows" members accept a camel-case name or a hyphenated
 * alias through find_aliased; endpoints and pubkey accept only their one name.
 */
#include "updates/update_settings.h"

#include <nlohmann/json.hpp>

#include "common/url.h"

namespace velmora::updates {
namespace {

using nlohmann::json;

// The member under its camel-case name or its hyphenated alias. Both present
// is an error: the two spellings name the same setting.
Result<const json*> find_aliased(const json& object, const char* name, const char* alias) {
    auto a = object.find(name);
    auto b = alias ? object.find(alias) : object.end();
    if (a != object.end() && b != object.end())
        return fail(std::string("\"") + name + "\" is given twice (also as \"" + alias + "\")");
    if (a != object.end()) return &*a;
    if (b != object.end()) return &*b;
    // Absence is a success holding null, not a failure, so callers keep their default. For
    // example, {"allowDowngrades":true} yields that member, {} yields null, and giving both
    // spellings is an error.
    return static_cast<const json*>(nullptr);
}

Result<void> read_flag(const json& object, const char* name, const char* alias, bool& out) {
    auto member = find_aliased(object, name, alias);
    if (!member) return member.error();
    // An absent flag leaves out untouched, so it keeps the false that every UpdateSettings flag
    // starts with.
    if (!*member) return {};
    // Only a JSON boolean passes, so 1 or "true" fail. The message names the camel-case form even
    // when the alias was used.
    if (!(*member)->is_boolean()) return fail(std::string("\"") + name + "\" must be a boolean");
    out = (*member)->get<bool>();
    return {};
}

// Items are appended to out, not put in place of what it held. On a bad item the items before it
// stay in out, but every caller then drops the whole result.
Result<void> read_string_array(const json& value, const char* name, std::vector<std::string>& out) {
    if (!value.is_array()) return fail(std::string("\"") + name + "\" must be an array of strings");
    for (const json& item : value) {
        if (!item.is_string()) return fail(std::string("\"") + name + "\" must be an array of strings");
        out.push_back(item.get<std::string>());
    }
    return {};
}

Result<InstallerSettings> read_installer_settings(const json& windows) {
    InstallerSettings settings;
    // A null "windows" counts as absent: install mode Passive and no installer arguments.
    if (windows.is_null()) return settings;
    if (!windows.is_object()) return fail("\"windows\" must be an object or null");

    auto mode = find_aliased(windows, "installMode", "install-mode");
    if (!mode) return mode.error();
    if (*mode) {
        const json& m = **mode;
        if (!m.is_string()) return fail("\"installMode\" must be a string");
        const auto& text = m.get_ref<const std::string&>();
        // The match is case-sensitive, so "BasicUi" or "Quiet" fail.
        if (text == "basicUi") settings.install_mode = InstallMode::BasicUi;
        else if (text == "quiet") settings.install_mode = InstallMode::Quiet;
        else if (text == "passive") settings.install_mode = InstallMode::Passive;
        else return fail("\"installMode\" must be \"basicUi\", \"quiet\" or \"passive\"");
    }

    auto args = find_aliased(windows, "installerArgs", "installer-args");
    if (!args) return args.error();
    if (*args) {
        if (auto r = read_string_array(**args, "installerArgs", settings.installer_args); !r) return r.error();
    }
    return settings;
}

}  // namespace

Result<UpdateSettings> read_update_settings(const nlohmann::json& updater) {
    if (!updater.is_object()) return fail("the \"updater\" settings must be a JSON object");
    UpdateSettings settings;

    if (auto it = updater.find("endpoints"); it != updater.end()) {
        if (auto r = read_string_array(*it, "endpoints", settings.endpoints); !r) return r.error();
    }

    auto key = updater.find("pubkey");
    if (key == updater.end()) return fail("\"pubkey\" is missing");
    if (!key->is_string()) return fail("\"pubkey\" must be a string");
    settings.pubkey = key->get<std::string>();

    // Pointers to members let one loop fill all five fields. The table's order decides which error
    // is reported when several flags are bad.
    struct Flag { const char* name; const char* alias; bool UpdateSettings::*field; };
    static constexpr Flag flags[] = {
        {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
         &UpdateSettings::dangerous_insecure_transport_protocol},
        {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", &UpdateSettings::dangerous_accept_invalid_certs},
        {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
         &UpdateSettings::dangerous_accept_invalid_hostnames},
        {"requireSignedVersion", "require-signed-version", &UpdateSettings::require_signed_version},
        {"allowDowngrades", "allow-downgrades", &UpdateSettings::allow_downgrades},
    };
    for (const Flag& flag : flags) {
        if (auto r = read_flag(updater, flag.name, flag.alias, settings.*flag.field); !r) return r.error();
    }

    if (auto it = updater.find("windows"); it != updater.end()) {
        auto windows = read_installer_settings(*it);
        if (!windows) return windows.error();
        settings.windows = std::move(*windows);
    }

    // Every endpoint must be a URL, and an https one unless plain transport
    // was explicitly allowed.
    for (const std::string& endpoint : settings.endpoints) {
        auto url = parse_url(endpoint);
        if (!url) return fail("endpoint \"" + endpoint + "\" is not a URL: " + url.message());
        if (url->scheme != "https" && !settings.dangerous_insecure_transport_protocol)
            return fail("endpoint \"" + endpoint + "\" does not use https");
    }
    return settings;
}

Result<UpdateSettings> settings_for_assembly(const nlohmann::json& updater) {
    auto settings = read_update_settings(updater);
    // The reason from read_update_settings is kept after the prefix.
    if (!settings) return fail("the update settings cannot be read: " + settings.message());
    return settings;
}

}  // namespace velmora::updates
