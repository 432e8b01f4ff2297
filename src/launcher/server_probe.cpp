#include "launcher/server_probe.h"

#include <chrono>

#include "platform/net.h"

namespace velmora::launcher {

namespace {
constexpr std::chrono::milliseconds kConnectTimeout{800};
constexpr std::chrono::milliseconds kReadTimeout{500};
constexpr std::size_t kReplyBytes = 32;
constexpr std::string_view kReadyStatus = "HTTP/1.1 200";
}  // namespace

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
        auto close = host_part.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = host_part.substr(1, close - 1);
        port = host_part.substr(close + 2);
    } else {
        auto colon = host_part.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = host_part.substr(0, colon);
        port = host_part.substr(colon + 1);
    }
    if (port.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return std::pair{std::string(host), static_cast<std::uint16_t>(value)};
}

std::string probe_request(const ProbeTarget& target) {
    return "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host_part + "\r\nConnection: close\r\n\r\n";
}

bool server_answers(std::string_view url) {
    auto target = probe_target_of(url);
    if (!target) return false;
    auto address = split_host_port(target->host_part);
    if (!address) return false;
    auto reply = platform::exchange_once(address->first, address->second, probe_request(*target), kConnectTimeout,
                                         kReadTimeout, kReplyBytes);
    return reply && reply->size() >= kReadyStatus.size() && reply->compare(0, kReadyStatus.size(), kReadyStatus) == 0;
}

std::uint16_t free_port() { return platform::free_loopback_port(); }

}  // namespace velmora::launcher
