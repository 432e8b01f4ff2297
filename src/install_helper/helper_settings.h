// What the helper trusts, all of it compiled in: the update settings of
// the build it belongs to (the signing key, whether older releases may go
// in) and the name of the program's package.
#pragma once

#include <string>

#include "common/result.h"
#include "updates/minisign.h"

namespace velmora::install_helper {

struct HelperSettings {
    updates::MinisignPublicKey key;
    bool allow_downgrades = false;
    std::string package_name;
};

// Fails for a build without a real signing key (the placeholder, an empty
// key or one that is not a minisign public key): such a helper installs
// nothing at all.
Result<HelperSettings> compiled_helper_settings();

// The same from the settings' "pubkey" text (base64 of a minisign public
// key file), the downgrade setting and the package name.
Result<HelperSettings> helper_settings_from(const std::string& pubkey_base64, bool allow_downgrades,
                                            const std::string& package_name);

}  // namespace velmora::install_helper
