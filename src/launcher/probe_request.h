// What the readiness probe sends, taken from the url in runtime.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::launcher {

struct ProbeTarget {
    std::string host_part;  // "host:port" as written in the url
    std::string path;       // from the first "/" on; "/" when there is none
};

// Splits an "http://" url (exactly that prefix, lower case) into what the
// probe sends; nullopt for anything else.
std::optional<ProbeTarget> probe_target_of(std::string_view url);

// "host:port" -> host and port, the way a socket address is written:
// "[v6]:port" keeps the brackets off the host; the port is required, and a
// host with a colon must be in brackets.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view host_part);

// The name of the cookie that carries the server's secret (VL_TOKEN).
inline constexpr std::string_view kTokenCookieName = "velmora_token";

// The request line and headers the probe sends; with a token, the cookie
// the window's own requests carry too.
std::string probe_request(const ProbeTarget& target, std::string_view token = {});

}  // namespace velmora::launcher
