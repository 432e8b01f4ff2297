/*
 * Checks and repairs UTF-8 and converts UTF-16 to it. is_valid_utf8 and utf8_lossy use the same
 * lead-byte table, narrowing the allowed range of the second byte to rule out overlong forms,
 * surrogates and values past U+10FFFF; the first rejects such input, the second substitutes
 * U+FFFD. UTF-16 conversion pairs high and low surrogates by hand and hands each code point to
 * append_code_point, the one encoder here.
 */
#include "common/utf8.h"

namespace velmora {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Encodes one code point as 1 to 4 bytes; callers pass no surrogate and nothing above U+10FFFF.
// Example: U+20AC gives E2 82 AC.
void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        // Only the first continuation byte needs a narrowed range: E0 80 80 (an overlong U+0000)
        // fails because E0 demands A0..BF, and ED A0 80 (U+D800) fails because ED allows only
        // 80..9F.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;        // overlong
            if (c == 0xED) hi = 0x9F;        // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;        // overlong
            if (c == 0xF4) hi = 0x8F;        // above U+10FFFF
        } else {
            return false;
        }
        // The lead and its `extra` continuation bytes must all lie before `end`, so at least extra
        // + 1 bytes must remain; a sequence cut short at the end is invalid.
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += extra + 1;
    }
    return true;
}


std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, which rules out
        // overlong forms, surrogates and values above U+10FFFF.
        std::size_t trail = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) trail = 1;
        else if (lead == 0xE0) trail = 2, lo = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) trail = 2;
        else if (lead == 0xED) trail = 2, hi = 0x9F;
        else if (lead == 0xF0) trail = 3, lo = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) trail = 3;
        else if (lead == 0xF4) trail = 3, hi = 0x8F;
        else {
            // C0, C1, F5..FF and a stray continuation byte each become one U+FFFD and advance a
            // single byte.
            out += kReplacement;
            ++i;
            continue;
        }
        // On the first byte outside its range the loop stops with j on that byte, so it is not
        // consumed: E2 82 41 yields one U+FFFD for E2 82, then 0x41 is read again as a lead.
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 0; k < trail; ++k, ++j) {
            unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
            if (j >= n || byte(j) < min || byte(j) > max) {
                complete = false;
                break;
            }
        }
        // A complete sequence is copied as it stands, so valid input comes back byte for byte.
        if (complete) out.append(bytes.substr(i, j - i));
        else out += kReplacement;
        i = j;
    }
    return out;
}

bool is_valid_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A lone low surrogate, or a high one at the end or before a non-low unit, makes the text
        // invalid.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return false;
    }
    return true;
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600, and the low unit is skipped.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += kReplacement;
        } else {
            append_code_point(out, unit);
        }
    }
    return out;
}

}  // namespace velmora
