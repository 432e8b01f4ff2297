// ASCII-only text helpers for protocol tokens (HTTP header names, schemes):
// independent of the locale, and non-ASCII bytes never match a letter.
#pragma once

#include <algorithm>
#include <string_view>

namespace velmora {

constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Without leading and trailing spaces, tabs, CRs and LFs.
constexpr std::string_view trim_ascii_space(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

constexpr bool equals_ascii_case_blind(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

constexpr bool starts_with_ascii_case_blind(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ascii_case_blind(text.substr(0, prefix.size()), prefix);
}

}  // namespace velmora
