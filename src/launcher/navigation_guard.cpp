#include "launcher/navigation_guard.h"

#include "platform/app.h"

namespace velmora::launcher {

std::atomic<std::uint16_t> SERVER_PORT{0};

bool allow_navigation(const Url& url, std::uint16_t server_port) {
    const std::string host = url.host.value_or("");
    if (url.scheme == "http") {
        if (host == "127.0.0.1") return url.port && *url.port != 0 && *url.port == server_port;
        return host == platform::kAssetHost;
    }
    if (url.scheme == "https") return host == platform::kAssetHost;
    if (url.scheme == platform::kAssetScheme) return true;
    if (url.scheme == "about") return url.href() == "about:blank";
    return false;
}

bool allow_navigation_to(std::string_view reported_url) {
    auto url = parse_url(reported_url);
    return url && allow_navigation(*url, SERVER_PORT.load());
}

}  // namespace velmora::launcher
