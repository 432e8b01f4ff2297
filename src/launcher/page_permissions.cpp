/*
 * Grants the permission prompt only to a page of the local server, matched exactly on scheme, host
 * and current port.
 */
#include "launcher/page_permissions.h"

#include "launcher/navigation_guard.h"

namespace velmora::launcher {

std::optional<std::string> permission_prompt_origin(const Url& url, std::uint16_t server_port) {
    // Port 0 means no server has answered yet, so nothing may ask.
    if (server_port == 0 || url.scheme != "http" || url.host != "127.0.0.1" || url.port != server_port)
        return std::nullopt;
    return "http://127.0.0.1:" + std::to_string(server_port);
}

std::optional<std::string> permission_prompt_origin_of(std::string_view page_url) {
    auto url = parse_url(page_url);
    if (!url) return std::nullopt;
    return permission_prompt_origin(*url, SERVER_PORT.load());
}

}  // namespace velmora::launcher
