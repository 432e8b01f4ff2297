/*
 * Fills 32 bytes from platform::random_bytes and writes each byte as two lower-case hex digits,
 * high half first, giving 64 characters. A failed fill returns its message as the error.
 */
#include "launcher/server_token.h"

#include <array>

#include "platform/random.h"

namespace velmora::launcher {

Result<std::string> make_server_token() {
    std::array<unsigned char, 32> bytes{};
    if (auto filled = platform::random_bytes(bytes.data(), bytes.size()); !filled) return fail(filled.message());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // For example, byte 0xA7 gives 'a' and then '7'.
        token.push_back(kDigits[b >> 4]);
        token.push_back(kDigits[b & 0xF]);
    }
    return token;
}

}  // namespace velmora::launcher
