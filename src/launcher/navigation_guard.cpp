#include "launcher/navigation_guard.h"

namespace velmora::launcher {

std::atomic<std::uint16_t> SERVER_PORT{0};

namespace {

// Exactly the asset origin the backend serves itself, never another form of
// it: the other forms would be fetched from whatever listens on loopback.
bool is_asset_origin(const Url& url, platform::AssetOriginForm form) {
    const std::string host = url.host.value_or("");
    switch (form) {
        case platform::AssetOriginForm::custom_scheme:
            return url.scheme == platform::kAssetScheme && host == "localhost" && !url.port;
        case platform::AssetOriginForm::http_asset_host:
            return url.scheme == "http" && host == platform::kAssetHost && !url.port;
    }
    return false;
}

}  // namespace

bool allow_navigation(const Url& url, std::uint16_t server_port, platform::AssetOriginForm asset_form) {
    // A user name or password keeps the origin but not the address the web
    // view answers itself: WebView2 matches its asset filter against the
    // whole URI, so http://user@velmora.localhost/ would go to whatever
    // listens on the loopback port 80. No allowed origin needs one.
    if (!url.username.empty() || !url.password.empty()) return false;
    if (is_asset_origin(url, asset_form)) return true;
    if (url.scheme == "http" && url.host == "127.0.0.1")
        return url.port && *url.port != 0 && *url.port == server_port;
    if (url.scheme == "about") return url.href() == "about:blank";
    return false;
}

bool allow_navigation_to(std::string_view reported_url) {
    auto url = parse_url(reported_url);
    return url && allow_navigation(*url, SERVER_PORT.load());
}

bool allow_frame_navigation(const Url& url, std::uint16_t server_port, platform::AssetOriginForm asset_form) {
    if (url.scheme == "about" && url.href() == "about:srcdoc") return true;
    return allow_navigation(url, server_port, asset_form);
}

bool allow_frame_navigation_to(std::string_view reported_url) {
    auto url = parse_url(reported_url);
    return url && allow_frame_navigation(*url, SERVER_PORT.load());
}

bool is_server_page(const Url& url, std::uint16_t server_port) {
    return url.scheme == "http" && url.host == "127.0.0.1" && url.port && *url.port != 0 && *url.port == server_port &&
           url.username.empty() && url.password.empty();
}

bool opens_in_window(std::string_view requested_url) {
    auto url = parse_url(requested_url);
    return url && is_server_page(*url, SERVER_PORT.load());
}

}  // namespace velmora::launcher
