// The minisign file formats and signature check: a public key file
// (comment line, key line) and a signature file (untrusted comment,
// signature, trusted comment, global signature).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora::updates {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: ", as it stands
    std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Key identifiers must match, the signature must cover `message` (or its
// digest) and the global signature must cover signature ‖ trusted comment.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view message);

// Upper-case hex of a key identifier as minisign prints it (little-endian).
std::string key_id_hex(const MinisignKeyId& id);

}  // namespace velmora::updates
