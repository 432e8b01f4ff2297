#include "launcher/app_link.h"

#include "common/ascii.h"
#include "common/url.h"
#include "common/utf8.h"

namespace velmora::launcher {
namespace {

constexpr std::string_view kVlDirOption = "--vl-dir";
constexpr std::size_t kLogTextMaxBytes = 200;

// C0 controls, DEL, and the C1 controls in their UTF-8 form (C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// The character at the start of `path` with %2F and %5C read as what they
// encode; how many bytes it took.
std::pair<char, std::size_t> decoded_at(std::string_view path) {
    if (path.size() >= 3 && path[0] == '%') {
        const char hi = path[1], lo = ascii_lower(path[2]);
        if (hi == '2' && lo == 'f') return {'/', 3};
        if (hi == '5' && lo == 'c') return {'\\', 3};
    }
    return {path.empty() ? '\0' : path[0], path.empty() ? 0 : 1};
}

// A path that a browser or a server that decodes it would read as naming
// another host ("//evil.example/", "/%2F%2Fevil", "/\evil").
bool starts_like_another_host(std::string_view path) {
    auto [first, used] = decoded_at(path);
    if (!is_slash(first)) return false;
    auto [second, ignored] = decoded_at(path.substr(used));
    return is_slash(second);
}

}  // namespace

bool looks_like_app_link(std::string_view argument) {
    return argument.size() > kLinkScheme.size() && argument[kLinkScheme.size()] == ':' &&
           starts_with_ascii_case_blind(argument, kLinkScheme);
}

std::vector<std::size_t> app_link_arguments(const std::vector<std::string>& args) {
    std::vector<std::size_t> found;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == kVlDirOption) {
            ++i;  // its value is a folder
            continue;
        }
        if (looks_like_app_link(args[i])) found.push_back(i);
    }
    return found;
}

Result<AppLink> read_app_link(std::string_view text) {
    if (text.size() > kLinkMaxBytes) return fail("longer than " + std::to_string(kLinkMaxBytes) + " bytes");
    if (has_control_character(text)) return fail("it holds control characters");
    if (!is_valid_utf8(text)) return fail("it is not valid UTF-8");
    // Nothing before the scheme, not even the white space a URL parser drops.
    const std::string not_a_link = "not a " + std::string(kLinkScheme) + "://" + std::string(kLinkHost) + "/ link";
    if (!looks_like_app_link(text)) return fail(not_a_link);
    auto url = parse_url(text);
    if (!url) return fail("it does not read as an address");
    if (url->scheme != kLinkScheme || url->host != std::string(kLinkHost) || url->opaque_path)
        return fail(not_a_link);
    if (!url->username.empty() || !url->password.empty() || url->port) return fail("it names a user or a port");
    if (starts_like_another_host(url->path)) return fail("its path names another host");
    AppLink link;
    link.path = url->path;
    link.query = url->query;
    link.fragment = url->fragment;
    link.logged = app_link_log_text(text);
    return link;
}

Result<std::string> app_link_target(const AppLink& link, std::string_view server_url) {
    auto server = parse_url(server_url);
    if (!server || !server->host || server->opaque_path) return fail("the server's address does not read");
    std::string origin = server->scheme + "://" + *server->host;
    if (server->port) origin += ":" + std::to_string(*server->port);
    std::string text = origin + (link.path.empty() ? "/" : link.path);
    if (link.query) text += "?" + *link.query;
    if (link.fragment) text += "#" + *link.fragment;
    // Read back: whatever the concatenation made of it, it must still be
    // that origin, with a path that names no other host.
    auto target = parse_url(text);
    if (!target || target->scheme != server->scheme || target->host != server->host || target->port != server->port ||
        !target->username.empty() || !target->password.empty() || starts_like_another_host(target->path))
        return fail("it leads off the server's origin");
    return target->href();
}

std::string app_link_log_text(std::string_view text) {
    text = text.substr(0, text.find_first_of("?#"));
    if (text.size() <= kLogTextMaxBytes) return std::string(text);
    return utf8_lossy(text.substr(0, kLogTextMaxBytes)) + "...";
}

}  // namespace velmora::launcher
