// The "updater" settings object compiled into the executable, as read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace velmora::updates {

// How the public key of a build made without one begins: such a build
// neither checks for updates nor lets its install helper install anything.
inline constexpr std::string_view kKeyPlaceholderPrefix = "REPLACE_AT_BUILD";

enum class InstallMode { BasicUi, Quiet, Passive };

// The "windows" member: how the installer is run.
struct InstallerSettings {
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

struct UpdateSettings {
    std::vector<std::string> endpoints;  // in the order they are asked
    std::string pubkey;                  // base64 of a minisign public key file
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    InstallerSettings windows;
};

// Reads and validates the settings object (camelCase keys, hyphenated
// aliases for the flags; other keys ignored).
Result<UpdateSettings> read_update_settings(const nlohmann::json& updater);

// For assembling the application: settings that do not read make the
// assembly fail, with a message that names them and the reason.
Result<UpdateSettings> settings_for_assembly(const nlohmann::json& updater);

}  // namespace velmora::updates
