// The SHA-256 digest of an update package, as 64 lowercase hexadecimal
// digits: what the program hands to the privileged installer with the
// package path, so that the installer installs only the bytes that were
// verified. Both sides compute it here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <sodium.h>

namespace velmora::updates {

inline constexpr std::size_t kPackageDigestHexLength = 2 * crypto_hash_sha256_BYTES;

// Fed in pieces, for a file read in blocks.
class PackageDigest {
public:
    PackageDigest();
    void add(const void* data, std::size_t size);
    std::string hex();  // ends the digest; call once

private:
    crypto_hash_sha256_state state_;
};

std::string package_digest(std::string_view bytes);

}  // namespace velmora::updates
