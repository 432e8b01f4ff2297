// An independent UTF-8 well-formedness check for fuzz oracles, written
// straight from the table of well-formed byte sequences in the Unicode
// Standard (chapter 3, Table 3-7), so a target never judges a function by
// that function's own idea of UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::fuzz {

inline bool is_well_formed_utf8(std::string_view text) {
    struct Row {
        unsigned char first_lo, first_hi;
        unsigned char second_lo, second_hi;  // the second byte's range may be narrower
        int trailing;                        // continuation bytes after the first
    };
    // Code points       first     second    third / fourth
    // U+0000..U+007F    00..7F
    // U+0080..U+07FF    C2..DF    80..BF
    // U+0800..U+0FFF    E0        A0..BF    80..BF
    // U+1000..U+CFFF    E1..EC    80..BF    80..BF
    // U+D000..U+D7FF    ED        80..9F    80..BF
    // U+E000..U+FFFF    EE..EF    80..BF    80..BF
    // U+10000..U+3FFFF  F0        90..BF    80..BF 80..BF
    // U+40000..U+FFFFF  F1..F3    80..BF    80..BF 80..BF
    // U+100000..10FFFF  F4        80..8F    80..BF 80..BF
    static constexpr Row kRows[] = {
        {0x00, 0x7F, 0, 0, 0},          {0xC2, 0xDF, 0x80, 0xBF, 1}, {0xE0, 0xE0, 0xA0, 0xBF, 2},
        {0xE1, 0xEC, 0x80, 0xBF, 2},    {0xED, 0xED, 0x80, 0x9F, 2}, {0xEE, 0xEF, 0x80, 0xBF, 2},
        {0xF0, 0xF0, 0x90, 0xBF, 3},    {0xF1, 0xF3, 0x80, 0xBF, 3}, {0xF4, 0xF4, 0x80, 0x8F, 3},
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto first = static_cast<unsigned char>(text[i]);
        const Row* row = nullptr;
        for (const Row& r : kRows)
            if (first >= r.first_lo && first <= r.first_hi) row = &r;
        if (!row) return false;
        if (text.size() - i - 1 < static_cast<std::size_t>(row->trailing)) return false;
        for (int k = 1; k <= row->trailing; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            const unsigned char lo = k == 1 ? row->second_lo : 0x80;
            const unsigned char hi = k == 1 ? row->second_hi : 0xBF;
            if (byte < lo || byte > hi) return false;
        }
        i += 1 + static_cast<std::size_t>(row->trailing);
    }
    return true;
}

}  // namespace velmora::fuzz
