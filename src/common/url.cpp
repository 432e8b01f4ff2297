// Interim minimal parser (scheme, host, port); the full WHATWG parser replaces it.
#include "common/url.h"

#include <algorithm>
#include <cctype>

namespace velmora {

bool Url::is_special() const { return scheme == "http" || scheme == "https"; }

std::string Url::href() const {
    std::string s = scheme + ":";
    if (host) s += "//" + *host + (port ? ":" + std::to_string(*port) : "");
    s += path;
    if (query) s += "?" + *query;
    if (fragment) s += "#" + *fragment;
    return s;
}

Result<Url> parse_url(std::string_view in) {
    Url u;
    size_t colon = in.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail("no scheme");
    u.scheme = std::string(in.substr(0, colon));
    std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view rest = in.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?#");
        std::string_view auth = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        size_t pc = auth.rfind(':');
        std::string host(auth.substr(0, pc));
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        u.host = host;
        if (pc != std::string_view::npos && pc + 1 < auth.size()) u.port = static_cast<std::uint16_t>(std::stoi(std::string(auth.substr(pc + 1))));
        if ((u.scheme == "http" && u.port == 80) || (u.scheme == "https" && u.port == 443)) u.port.reset();
    }
    size_t h = rest.find('#');
    if (h != std::string_view::npos) { u.fragment = std::string(rest.substr(h + 1)); rest = rest.substr(0, h); }
    size_t q = rest.find('?');
    if (q != std::string_view::npos) { u.query = std::string(rest.substr(q + 1)); rest = rest.substr(0, q); }
    u.path = std::string(rest);
    return u;
}

}  // namespace velmora
