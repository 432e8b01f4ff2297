/*
 * Parses Semantic Versioning text into a SemVer, prints it back, and orders two versions.
 * parse_semver cuts off build metadata at the first '+', then the pre-release at the first '-',
 * and then needs exactly three dot-separated numbers. split_identifiers and parse_number enforce
 * the character and leading-zero rules. compare_precedence compares the three numbers and then the
 * pre-release lists through compare_lists and compare_identifier. compare_versions uses the same
 * list comparison again for build metadata.
 */
#include "common/semver.h"

#include <algorithm>
#include <charconv>

#include "common/text_join.h"

namespace velmora {
namespace {

// Identifier characters are ASCII letters, digits and '-'. The '.' separator is not one of them.
bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric core part: digits only, no leading zero, fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
    // "01" and "" are rejected before conversion. from_chars reports result_out_of_range above
    // 2^64-1, so that fails here too.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Each identifier is appended to out. An empty one ("a..b", a trailing dot or empty input) fails.
// The leading-zero rule applies only when asked, so build metadata "001" is accepted.
bool split_identifiers(std::string_view s, bool numeric_no_leading_zero, std::vector<std::string>& out) {
    if (s.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
        if (numeric_no_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Numeric identifiers rank below alphanumeric ones. Two alphanumeric identifiers compare bytewise
// in ASCII, so "Beta" < "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Compare numerically without overflow: longer (after leading zeros) is larger.
        auto strip = [](std::string_view s) {
            size_t i = s.find_first_not_of('0');
            return i == std::string_view::npos ? std::string_view{} : s.substr(i);
        };
        // For "9" against "10" the lengths are 1 and 2, so 9 is less without looking at the
        // digits.
        std::string_view sa = strip(a), sb = strip(b);
        if (sa.size() != sb.size()) return sa.size() <=> sb.size();
        return sa.compare(sb) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// If one list is a prefix of the other, the shorter one ranks lower, so "alpha" < "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    auto invalid = [&] { return fail("invalid semantic version: \"" + std::string(text) + "\""); };
    SemVer v;
    std::string_view rest = text;
    size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        // Build metadata is cut first, so a '-' inside it is not read as a pre-release start. For
        // "1.2.3-rc.1+b-7" this gives build ["b-7"], pre ["rc","1"] and core "1.2.3".
        if (!split_identifiers(rest.substr(plus + 1), false, v.build)) return invalid();
        rest = rest.substr(0, plus);
    }
    size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        // Later dashes are identifier characters, so "1.0.0-x-y" has pre ["x-y"].
        if (!split_identifiers(rest.substr(dash + 1), true, v.pre)) return invalid();
        rest = rest.substr(0, dash);
    }
    size_t d1 = rest.find('.');
    size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
    if (d2 == std::string_view::npos || rest.find('.', d2 + 1) != std::string_view::npos) return invalid();
    if (!parse_number(rest.substr(0, d1), v.major) || !parse_number(rest.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(rest.substr(d2 + 1), v.patch))
        return invalid();
    return v;
}

std::string_view strip_v_prefix(std::string_view text) {
    size_t i = text.find_first_not_of('v');
    return i == std::string_view::npos ? std::string_view{} : text.substr(i);
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre.empty()) s += '-' + join_text(pre, ".");
    if (!build.empty()) s += '+' + join_text(build, ".");
    return s;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above any pre-release of the same numbers.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    return compare_lists(a.pre, b.pre);
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
    if (auto c = compare_precedence(a, b); c != 0) return c;
    return compare_lists(a.build, b.build);
}

bool identical(const SemVer& a, const SemVer& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

}  // namespace velmora
