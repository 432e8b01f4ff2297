/*
 * Turns the server's url into the raw HTTP request the readiness probe writes, and reads a socket
 * address from a host part. Both are plain text splitting, with no percent decoding or case
 * folding.
 */
#include "launcher/probe_request.h"

namespace velmora::launcher {

std::optional<ProbeTarget> probe_target_of(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size() || url.substr(0, scheme.size()) != scheme) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return ProbeTarget{std::string(rest), "/"};
    return ProbeTarget{std::string(rest.substr(0, slash)), std::string(rest.substr(slash))};
}

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view host_part) {
    std::string_view host, port;
    if (!host_part.empty() && host_part.front() == '[') {
        // Example: "[::1]:8080" gives host ::1 and port 8080; brackets without a following ":" and
        // port are refused.
        auto close = host_part.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = host_part.substr(1, close - 1);
        port = host_part.substr(close + 2);
    } else {
        auto colon = host_part.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = host_part.substr(0, colon);
        // An IPv6 address is written in brackets; an unbracketed host with a
        // colon is no socket address.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
        port = host_part.substr(colon + 1);
    }
    if (port.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit stops at 65535 before the 32-bit value can overflow, however
        // many digits follow.
        if (value > 65535) return std::nullopt;
    }
    return std::pair{std::string(host), static_cast<std::uint16_t>(value)};
}

std::string probe_request(const ProbeTarget& target, std::string_view token) {
    std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host_part + "\r\n";
    // An empty token sends no Cookie header at all.
    if (!token.empty()) request += "Cookie: " + std::string(kTokenCookieName) + "=" + std::string(token) + "\r\n";
    return request + "Connection: close\r\n\r\n";
}

}  // namespace velmora::launcher
