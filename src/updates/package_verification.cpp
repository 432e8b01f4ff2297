/*
 * Checks an update package against a base64-encoded minisign key and signature. Both inputs are
 * decoded, required to be UTF-8 text and parsed. The signature is then verified over the package
 * bytes, and the version named in its trusted comment is matched with the offered version. The
 * record overload only gathers these inputs from an UpdateRecord, and each step returns its first
 * failure unchanged.
 */
#include "updates/package_verification.h"

#include <string>

#include "updates/base64.h"
#include "updates/minisign.h"
#include "updates/signed_version.h"
#include "common/utf8.h"

namespace velmora::updates {
namespace {

// Both inputs are text files carried in base64, so a decode that yields bytes that are not UTF-8
// is refused here, before any minisign parsing is tried.
Result<std::string> decode_text(std::string_view base64, const char* what) {
    auto bytes = decode_base64(base64);
    if (!bytes) return fail(std::string(what) + " is not valid base64: " + bytes.message());
    if (!is_valid_utf8(*bytes)) return fail(std::string(what) + " does not decode to UTF-8 text");
    return bytes;
}

}  // namespace

Result<void> verify_package(std::string_view package, std::string_view pubkey_base64,
                            std::string_view signature_base64, std::string_view offered_version,
                            bool require_signed_version) {
    auto key_text = decode_text(pubkey_base64, "the public key");
    if (!key_text) return key_text.error();
    auto signature_text = decode_text(signature_base64, "the signature");
    if (!signature_text) return signature_text.error();

    auto key = parse_minisign_public_key(*key_text);
    if (!key) return key.error();
    auto signature = parse_minisign_signature(*signature_text);
    if (!signature) return signature.error();

    if (auto verified = verify_minisign(*key, *signature, package); !verified) return verified;
    return check_signed_version(signature->trusted_comment, offered_version, require_signed_version);
}

Result<void> verify_package(std::string_view package, const UpdateRecord& record) {
    return verify_package(package, record.settings.pubkey, record.signature, record.version.to_string(),
                          record.settings.require_signed_version);
}

}  // namespace velmora::updates
