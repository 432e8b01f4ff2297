/*
 * Decodes base64 strictly, four characters at a time, through a table built at compile time that
 * maps each alphabet character to its 6-bit value and every other byte to kInvalid.
 */
#include "updates/base64.h"

#include <array>
#include <cstdint>

namespace velmora::updates {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto kTable = make_table();

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return fail("base64 text length is not a multiple of 4");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last) {
            // Only the last group may be padded: a final '=' means one pad, '==' two; an '='
            // anywhere else is not in the table and fails, so 'A=AA' is refused.
            if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::uint8_t v = 0;
            if (j < 4 - padding) {
                v = kTable[static_cast<unsigned char>(text[i + j])];
                if (v == kInvalid) return fail("invalid base64 character at offset " + std::to_string(i + j));
            }
            group = (group << 6) | v;
        }
        // The bytes that padding drops must carry only zero bits: 'QQ==' decodes to 'A', while
        // 'QR==' leaves bit 12 set and is refused.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return fail("base64 text has non-zero padding bits");
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

}  // namespace velmora::updates
