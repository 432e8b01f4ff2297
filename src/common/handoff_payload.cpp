#include "common/handoff_payload.h"

#include <iterator>

namespace velmora {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string build_handoff_payload(std::string_view cwd, const std::vector<std::string>& args) {
    std::string payload(cwd);
    for (const auto& arg : args) {
        payload += '\0';
        payload += arg;
    }
    return payload;
}

std::optional<Handoff> decode_handoff_payload(std::uint64_t dw_data, const unsigned char* data, std::size_t size) {
    if (dw_data != kHandoffNulSeparated && dw_data != kHandoffBarSeparated) return std::nullopt;
    std::string_view bytes;
    if (data && size > 0) bytes = std::string_view(reinterpret_cast<const char*>(data), size);
    char separator = '\0';
    if (dw_data == kHandoffBarSeparated) {
        separator = '|';
        bytes = bytes.substr(0, bytes.find('\0'));
    }
    // Replacement never produces a separator byte, so splitting after
    // decoding cuts at the same places as splitting before.
    std::vector<std::string> pieces = split(utf8_lossy(bytes), separator);
    Handoff handoff;
    handoff.cwd = std::move(pieces.front());
    handoff.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
    return handoff;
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
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 0; k < trail; ++k, ++j) {
            unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
            if (j >= n || byte(j) < min || byte(j) > max) {
                complete = false;
                break;
            }
        }
        if (complete) out.append(bytes.substr(i, j - i));
        else out += kReplacement;
        i = j;
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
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
