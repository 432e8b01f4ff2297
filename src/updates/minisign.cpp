/*
 * Parses minisign public key and signature files into fixed-size byte arrays and checks a message
 * against them with libsodium's Ed25519. verify_minisign needs the results of both parsers. It
 * compares the key identifiers, then checks the signature over the message or, for prehashed
 * signatures, over its BLAKE2b digest. Finally it checks the global signature over the signature
 * bytes followed by the trusted comment.
 */
#include "updates/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "updates/base64.h"
#include "updates/sodium_ready.h"

namespace velmora::updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits into lines at "\n"; a "\r" right before it belongs to the line end.
// Nothing else is removed, so comments keep their spaces and tabs.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final newline adds no empty line: "a\r\nb\n" splits into "a" and "b".
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A "\r" is dropped only when a "\n" follows it, so a last line without a newline keeps
        // its "\r".
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Copies exactly N bytes; callers check the decoded length first, since nothing here checks that
// `from` holds N bytes.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
    std::memcpy(out.data(), from.data(), N);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 2) return fail("public key: expected a comment line and a key line");
    if (!lines[0].starts_with(kUntrustedPrefix)) return fail("public key: first line is not an untrusted comment");
    auto raw = decode_base64(lines[1]);
    if (!raw) return fail("public key: " + raw.message());
    // 42 bytes: a two-letter algorithm, the 8-byte key identifier and the 32-byte Ed25519 key.
    // Only "Ed" is accepted for keys.
    if (raw->size() != 2 + 8 + 32) return fail("public key: wrong length");
    if (raw->substr(0, 2) != "Ed") return fail("public key: unsupported algorithm");
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() < 4) return fail("signature: expected four lines");
    if (!lines[0].starts_with(kUntrustedPrefix)) return fail("signature: first line is not an untrusted comment");
    auto raw = decode_base64(lines[1]);
    if (!raw) return fail("signature: " + raw.message());
    // 74 bytes: the algorithm, an 8-byte key identifier and a 64-byte signature. The algorithm
    // decides between a signature over the message ("Ed") and one over its digest ("ED").
    if (raw->size() != 2 + 8 + 64) return fail("signature: wrong length");
    MinisignSignature sig;
    const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm == "ED") {
        sig.prehashed = true;
    } else if (algorithm != "Ed") {
        return fail("signature: unsupported algorithm");
    }
    copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
    copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
    if (!lines[2].starts_with(kTrustedPrefix)) return fail("signature: third line is not a trusted comment");
    // Kept byte for byte, spaces and tabs included, because the global signature covers exactly
    // these bytes.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_base64(lines[3]);
    if (!global) return fail("signature: global signature: " + global.message());
    if (global->size() != 64) return fail("signature: global signature has the wrong length");
    copy_bytes(sig.global_signature, *global);
    return sig;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view message) {
    // libsodium is made ready before any of its calls below.
    if (auto ready = ensure_sodium_ready(); !ready) return ready.error();
    // A mismatch is reported with both identifiers in key_id_hex form, before any signature check
    // is run.
    if (key.key_id != signature.key_id)
        return fail("the signature was made with key " + key_id_hex(signature.key_id) + ", not with the configured key " +
                    key_id_hex(key.key_id));

    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    int rc;
    if (signature.prehashed) {
        // A 64-byte unkeyed digest, which the prehashed signature is checked against in place of
        // the message.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, data, message.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(signature.signature.data(), data, message.size(), key.key.data());
    }
    if (rc != 0) return fail("the signature does not match the package");

    // The global message is the 64 raw signature bytes followed by the trusted comment text, with
    // no separator.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return fail("the global signature does not match the trusted comment");
    return {};
}

std::string key_id_hex(const MinisignKeyId& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are written last to first, so {0x01, 0x02, ..., 0x08} prints as "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out.push_back(kHex[*it >> 4]);
        out.push_back(kHex[*it & 0xF]);
    }
    return out;
}

}  // namespace velmora::updates
