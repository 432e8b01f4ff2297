#include "common/external_link.h"

#include "common/url.h"

namespace velmora {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The host forms that reach this machine: "localhost" and its subdomains
// (the embedded-asset host among them), 127.0.0.0/8, 0.0.0.0 and [::1].
// Hosts arrive serialised, so IPv4 is dotted decimal and IPv6 compressed;
// a domain may carry the root's trailing dot.
bool is_this_machine(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // "localhost." is the same name
    if (host == "localhost" || ends_with(host, ".localhost")) return true;
    if (host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string_view::npos) return true;
    return host == "0.0.0.0" || host == "[::1]" || host == "[::]" || host.rfind("[::ffff:127.", 0) == 0 ||
           host.rfind("[::ffff:7f", 0) == 0;
}

}  // namespace

std::optional<std::string> browser_url_for_new_window(std::string_view requested_url, bool user_gesture) {
    if (!user_gesture) return std::nullopt;
    auto url = parse_url(requested_url);
    if (!url) return std::nullopt;
    if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
    if (!url->host || url->host->empty() || is_this_machine(*url->host)) return std::nullopt;
    // "https://trusted.example@elsewhere.example/" reads as one site and
    // goes to another: not handed on.
    if (!url->username.empty() || !url->password.empty()) return std::nullopt;
    return url->href();
}

}  // namespace velmora
