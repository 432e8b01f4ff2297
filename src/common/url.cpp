// WHATWG URL parsing for absolute URLs (no base URL, no state override).
// The state machine follows the standard's basic URL parser step by step so
// that odd inputs (backslashes, dot segments, numeric hosts, "@" in the
// authority) come out exactly as a browser would see them; the navigation
// guard depends on host and port being read the browser's way.
#include "common/url.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace velmora {
namespace {

// The at() helpers return this past the end. Bytes are widened through unsigned char to 0..255, so
// it never equals a real byte.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must pass a hex digit. OR-ing with 0x20 folds 'A'..'F' onto 'a'..'f', so 'B' gives
// 11.
int hex_value(int c) {
    if (is_ascii_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Percent-encode sets. Bytes of 0x7F and above (every byte of a non-ASCII
// UTF-8 sequence included) are in every set.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// The sets nest: special_query and path extend query, and userinfo extends path. The range '['
// through '^' covers '[', '\', ']' and '^'.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c >= 0x7F) return true;
    switch (set) {
        case EncodeSet::c0:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return in_set(c, EncodeSet::query) || c == '\'';
        case EncodeSet::path:
            return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::userinfo:
            return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// An encoded byte becomes '%' plus two upper-case hex digits. A space gives "%20" and the byte
// 0xC3 gives "%C3".
void append_encoded(std::string& out, char ch, EncodeSet set) {
    auto c = static_cast<unsigned char>(ch);
    if (!in_set(c, set)) {
        out += ch;
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

std::string encode(std::string_view s, EncodeSet set) {
    std::string out;
    for (char c : s) append_encoded(out, c, set);
    return out;
}

// Only '%' followed by two hex digits is decoded. "%4" and "%zz" are copied as written.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -----------------------------------------------------------------

// Values beyond 2^32 are all equally invalid; saturate so huge digit strings
// cannot overflow.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40;

// "0x" or "0X" selects hex, and a leading 0 followed by more digits selects octal; anything else
// is decimal. "0x1F" gives 31, "010" gives 8 and a bare "0x" gives 0. A digit outside the radix
// fails.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int digit;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > kIpv4Saturated) value = kIpv4Saturated;
    }
    return value;
}

// The result always has at least one part. "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// A single trailing empty label is ignored, so "1.2.3.4." counts. The last label decides: all
// decimal digits, or anything parse_ipv4_number accepts such as "0x10". "example.com" and "." give
// false.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_ascii_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4 address with more than four parts");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return fail("invalid IPv4 address part");
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("IPv4 address part out of range");
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("IPv4 address out of range");
    std::uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

// --- IPv6 -----------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
    // Pieces start at zero, so skipped groups need no filling. compress is the piece index where
    // "::" appeared, or -1 if there was none.
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    auto bad = [] { return fail("invalid IPv6 address"); };

    // A leading colon must be part of "::", so ":1::" fails.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return bad();
        // This point is reached only right after a separator colon was consumed, so this is the
        // second colon of "::". A second "::" fails.
        if (at(p) == ':') {
            if (compress != -1) return bad();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // A piece has at most four hex digits. A fifth digit leaves p on a hex digit, which the
        // final else rejects.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // A dot after digits starts an embedded IPv4 tail. Those digits are read again as decimal.
        // At most six pieces may come before it, because it fills two.
        if (at(p) == '.') {
            if (length == 0) return bad();
            p -= static_cast<size_t>(length);
            if (piece > 6) return bad();
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return bad();
                }
                if (!is_ascii_digit(at(p))) return bad();
                // A number that starts with 0 may have no further digits, and each number must
                // stay at or below 255.
                while (is_ascii_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return bad();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return bad();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            // Exactly four numbers are needed. The break skips the plain-piece store below,
            // because piece has already advanced.
            if (numbers_seen != 4) return bad();
            break;
        } else if (at(p) == ':') {
            ++p;
            // A colon that ends the input, as in "1::2:", fails.
            if (at(p) == kEof) return bad();
        } else if (at(p) != kEof) {
            return bad();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces written after "::" to the end of the array. "1::2" leaves address[0]=1,
    // address[1]=2, compress=1 and piece=2. One swap moves the 2 to index 7, giving
    // 1:0:0:0:0:0:0:2.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad();
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    // best_len starts at 1, so a single zero piece is never compressed. Only a strictly longer run
    // replaces an earlier one.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        // The piece before has already written its ':', so in the middle of the address only one
        // more colon is added. [1,0,0,0,0,0,0,2] prints as "[1::2]", and a trailing zero run
        // prints as "[1::]".
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        std::string h;
        unsigned v = address[i];
        // Pieces print in lower-case hex without leading zeros, and zero prints as "0".
        do { h.insert(h.begin(), kHex[v & 0xF]); v >>= 4; } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// --- Host -----------------------------------------------------------------

Result<std::string> parse_host(std::string_view input, bool special) {
    // A bracketed host can only be IPv6, and the result keeps the brackets.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail("unterminated IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Non-special schemes get no decoding, no lower-casing and no IPv4 reading.
    if (!special) {
        // Opaque host: kept as written apart from C0/non-ASCII encoding.
        for (char c : input)
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return fail("forbidden host code point");
        return encode(input, EncodeSet::c0);
    }
    // Decoding comes first, so an encoded byte is checked as the character it stands for. "a%2Fb"
    // decodes to "a/b" and then fails on '/'.
    std::string domain = percent_decode(input);
    for (char c : domain)
        if (static_cast<unsigned char>(c) >= 0x80) return fail("host needs IDNA processing (non-ASCII), not supported");
    // Lower-casing happens before the punycode check, so "XN--" labels are caught too.
    for (char& c : domain) c = to_lower(c);
    for (auto label : split_dots(domain))
        if (label.size() >= 4 && label.substr(0, 4) == "xn--")
            return fail("host needs IDNA processing (punycode label), not supported");
    if (domain.empty()) return fail("empty host");
    for (char c : domain)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail("forbidden host code point");
    if (ends_in_a_number(domain)) return parse_ipv4(domain);
    return domain;
}

// --- Path helpers -----------------------------------------------------------

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

// Dot segments also match their percent-encoded forms in either case, such as "%2E" or ".%2e".
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// '|' counts as a drive separator here; only ':' is the normalized form.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// Bytes 0x00 to 0x20 are C0 controls and space; parse_url strips them from both ends of the input.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

enum class State {
    scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority,
    authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

}  // namespace

// file and non-special schemes have no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

static bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Userinfo is printed only when the username or password is non-empty. The port appears only if
// parsing kept it, because a default port is dropped.
std::string Url::href() const {
    std::string out = scheme + ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ':' + password;
            out += '@';
        }
        out += *host;
        if (port) out += ':' + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Keeps "//x" from reading back as an authority.
        out += "/.";
    }
    out += path;
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}

// The state machine below reads the input one byte at a time. buffer holds the token in progress
// (scheme, userinfo, host, port, path segment or query). Path segments collect in a local vector
// and are joined into url.path at the end.
Result<Url> parse_url(std::string_view raw) {
    // Leading/trailing C0 controls and spaces go; tabs and newlines anywhere go.
    while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
    // Tabs and newlines are also dropped from the middle, so "ht\ntp:" reads as "http:".
    std::string in;
    in.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') in += c;

    Url url;
    std::vector<std::string> path;
    std::string buffer;
    // at_sign_seen makes any later '@' part of the userinfo. inside_brackets stops IPv6 colons
    // from starting a port. password_token_seen marks the first ':' of the userinfo as the split
    // between username and password.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    State state = State::scheme_start;
    bool special = false;

    auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    // True when the byte after position p is c.
    auto remaining_starts_with = [&](size_t p, char c) { return p + 1 < in.size() && in[p + 1] == c; };
    auto shorten_path = [&] {
        if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    };

    // Index arithmetic mirrors the standard's "decrease pointer by one":
    // the increment at the end of each run brings it back to the same place.
    for (size_t p = 0;;) {
        int c = at(p);
        switch (state) {
            case State::scheme_start:
                // A scheme must start with a letter. There is no base URL to fall back on, so
                // "//x" and "1:x" fail.
                if (is_alpha(c)) {
                    buffer += to_lower(static_cast<char>(c));
                    state = State::scheme;
                } else {
                    return fail("missing scheme");
                }
                break;

            case State::scheme:
                // Scheme bytes are lower-cased as they arrive, so "HTTP:" gives "http".
                if (is_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts_with(p, '/')) {
                        state = State::path_or_authority;
                        ++p;
                    } else {
                        // Anything else, such as "mailto:x", gets an opaque path.
                        url.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    return fail("missing scheme");
                }
                break;

            case State::special_authority_slashes:
                // In both branches the next state skips every '/' and '\', so "http:example.com",
                // "http:/x" and "http:\\x" all reach the authority.
                if (c == '/' && remaining_starts_with(p, '/')) {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::special_authority_ignore_slashes;
                    --p;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::authority:
                if (c == '@') {
                    // A later '@' means the earlier one belonged to the userinfo, so it is added
                    // back as "%40". "a@b@c" gives username "a%40b" and host "c".
                    // password_token_seen carries over between flushes, so only the first ':'
                    // splits.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
                    // Rewinds p to the first byte after the last '@', or to the start of the
                    // authority, so the host state reads that text again. The +1 offsets the
                    // loop's increment. Without '@', host and port are read again whole.
                    p -= buffer.size() + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::host:
                // A ':' outside brackets ends the host, so "[::1]:8080" keeps the colons inside
                // its brackets.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("missing host");
                    auto host = parse_host(buffer, special);
                    if (!host) return host.error();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) return fail("missing host");
                    auto host = parse_host(buffer, special);
                    if (!host) return host.error();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer += static_cast<char>(c);
                    // Keep only what matters for the range check.
                    if (buffer.size() > 1 && buffer[0] == '0') buffer.erase(0, 1);
                    if (buffer.size() > 5) return fail("port out of range");
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        unsigned long value = 0;
                        for (char d : buffer) value = value * 10 + static_cast<unsigned long>(d - '0');
                        if (value > 65535) return fail("port out of range");
                        auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = port;
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return fail("invalid port");
                }
                break;

            case State::file:
                // The host starts empty here and only file_host replaces it.
                url.scheme = "file";
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else {
                    // With fewer than two slashes there is no host, so "file:/x" and "file:x" go
                    // straight to the path.
                    state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                // The host ends at a delimiter. p steps back so that path_start or path sees the
                // delimiter again.
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/x": the drive letter stays in the buffer and
                        // becomes the first path segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, true);
                        if (!host) return host.error();
                        // "localhost" is stored as an empty host.
                        url.host = *host == "localhost" ? std::string() : std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                // Special paths always continue in path state. One leading slash or backslash is
                // consumed here, because segments are split on them.
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    // For non-special schemes a leading '/' is consumed the same way. kEof leaves
                    // the path empty.
                    if (c != '/') --p;
                }
                break;

            case State::path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    // Dot segments are resolved as each segment ends. When the segment ends the
                    // path with no slash after it, an empty segment is pushed so the trailing
                    // slash remains. "/a/b/.." and "/a/." both give "/a/", while "/a/./b" gives
                    // "/a/b".
                    bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path();
                        if (!slash) path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // A first segment "C|" in a file path is stored as "C:".
                        if (url.scheme == "file" && path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                        path.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<char>(c), EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    // An opaque path keeps every byte from space to '~', including '/', '\' and
                    // inner spaces.
                    append_encoded(url.path, static_cast<char>(c), EncodeSet::c0);
                }
                break;

            case State::query:
                // The query is buffered whole and encoded once it ends. Special schemes also
                // encode '\''.
                if (c == '#' || c == kEof) {
                    *url.query += encode(buffer, special ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::fragment:
                // The fragment runs to the end of the input and is encoded byte by byte. A later
                // '#' is kept as it is.
                if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::fragment);
                break;
        }
        // The loop ends only when a pass leaves p at the end of the input. States that step back
        // move p away again, so the current state gets its own pass at the end.
        if (at(p) == kEof) break;
        ++p;
    }

    if (!url.opaque_path) {
        for (const auto& segment : path) url.path += '/' + segment;
    }
    return url;
}

}  // namespace velmora
