#include "common/download_name.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/utf8.h"

namespace velmora {
namespace {

// Code points that must not reach a file name: controls (C0, DEL, C1), the
// line and paragraph separators, and the invisible format characters
// (general category Cf), bidirectional overrides and isolates among them,
// which make "evil\u202Etxt.exe" look like "evilexe.txt".
bool is_control_or_format(char32_t cp) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// The length of the UTF-8 sequence that starts with `lead` in valid text.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t decode(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    switch (bytes.size()) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// Windows opens a device, not a file, for these names whatever extension
// follows them ("con.txt", "LPT1.tar.gz"), and for the digits ¹ ² ³ too.
bool is_windows_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (equals_ascii_case_blind(stem, device)) return true;
    for (std::string_view port : {"COM", "LPT"}) {
        if (stem.size() < 4 || !equals_ascii_case_blind(stem.substr(0, 3), port)) continue;
        const std::string_view digit = stem.substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
    }
    return false;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    const std::string text = utf8_lossy(suggested);
    std::string name;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        const std::string_view piece(text.data() + i, n);
        const bool forbidden = is_control_or_format(decode(piece)) ||
                               (n == 1 && std::string_view("<>:\"|?*").find(piece[0]) != std::string_view::npos);
        if (forbidden) {
            name += '_';
        } else {
            name += piece;
        }
        i += n;
    }
    // No hidden files, no "." or ".."; Windows drops trailing dots and
    // spaces itself, so "a.exe." would be saved as "a.exe".
    const auto first = name.find_first_not_of(" .");
    if (first == std::string::npos) return "download";
    const auto last = name.find_last_not_of(" .");
    name = name.substr(first, last - first + 1);
    if (is_windows_device_name(name)) name.insert(0, "_");
    return name;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::string number = " (" + std::to_string(n) + ")";
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

}  // namespace velmora
