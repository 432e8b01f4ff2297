#include "updates/package_digest.h"

namespace velmora::updates {

PackageDigest::PackageDigest() {
    // Cheap and thread-safe once done; the helper has no other place that
    // would do it first. SHA-256 cannot fail to initialise.
    [[maybe_unused]] const int initialised = sodium_init();
    crypto_hash_sha256_init(&state_);
}

void PackageDigest::add(const void* data, std::size_t size) {
    crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
}

std::string PackageDigest::hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    char text[kPackageDigestHexLength + 1];
    sodium_bin2hex(text, sizeof text, digest, sizeof digest);
    return text;
}

std::string package_digest(std::string_view bytes) {
    PackageDigest digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hex();
}

}  // namespace velmora::updates
