/*
 * Turns the compiled-in base64 public key into helper settings, refusing before any decoding when
 * the key is empty or still carries the placeholder prefix.
 */
#include "install_helper/helper_settings.h"

#include "updates/base64.h"
#include "updates/update_settings.h"

namespace velmora::install_helper {

Result<HelperSettings> helper_settings_from(const std::string& pubkey_base64, bool allow_downgrades,
                                            const std::string& package_name) {
    if (pubkey_base64.empty() || pubkey_base64.starts_with(updates::kKeyPlaceholderPrefix))
        return fail("this build has no signing key; it installs nothing");
    auto text = updates::decode_base64(pubkey_base64);
    if (!text) return fail("the compiled-in public key is not valid base64: " + text.message());
    // The decoded bytes must form a minisign public key; each failure message carries the
    // underlying reason.
    auto key = updates::parse_minisign_public_key(*text);
    if (!key) return fail("the compiled-in public key cannot be used: " + key.message());
    return HelperSettings{*key, allow_downgrades, package_name};
}

}  // namespace velmora::install_helper
