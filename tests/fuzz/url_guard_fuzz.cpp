// Any text a page can put in location.href goes through the URL parser and
// then the navigation guard. Properties:
//  - parsing is idempotent: a parsed URL serialises to text that parses to
//    the same URL (every field) and serialises to the same text again;
//  - the serialisation is what a browser's href looks like: no controls, no
//    bytes outside ASCII, a special URL keeps a lower-case host and drops the
//    default port;
//  - the guard answers the same for the text and for its serialisation;
//  - whatever the guard accepts lies in the allowed set: the asset origin of
//    the backend's form (velmora://localhost with WebKitGTK,
//    http://velmora.localhost with no port with WebView2), the local server
//    on 127.0.0.1 at exactly the recorded (non-zero) port, or about:blank.
//    The other form's asset origin is not in it, nor any other spelling of
//    an asset host (https, a port): a web engine sends every *.localhost
//    name to the loopback address, on any port.
// Both forms are fuzzed here, whichever this build uses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/url.h"
#include "fuzz_check.h"
#include "launcher/navigation_guard.h"

namespace {

using velmora::Url;

bool same_url(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
           a.opaque_path == b.opaque_path;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

using velmora::platform::AssetOriginForm;
constexpr AssetOriginForm kForms[] = {AssetOriginForm::custom_scheme, AssetOriginForm::http_asset_host};

// Written from the rule, not from the guard's code.
bool in_allowed_set(const Url& url, std::uint16_t server_port, AssetOriginForm form) {
    if (!url.username.empty() || !url.password.empty()) return false;
    if (form == AssetOriginForm::custom_scheme && url.scheme == "velmora") return url.host == "localhost" && !url.port;
    if (form == AssetOriginForm::http_asset_host && url.scheme == "http" && url.host == "velmora.localhost")
        return !url.port;
    if (url.scheme == "http" || url.scheme == "https")
        return url.host == "127.0.0.1" && server_port != 0 && url.port == server_port;
    if (url.scheme == "about") return url.href() == "about:blank";
    return false;
}

void check_serialisation(const Url& url, const std::string& href) {
    for (char ch : href) {
        const auto c = static_cast<unsigned char>(ch);
        VL_FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    }
    VL_FUZZ_CHECK(href.substr(0, url.scheme.size() + 1) == url.scheme + ":");
    if (is_special(url.scheme)) {
        VL_FUZZ_CHECK(url.host.has_value());
        VL_FUZZ_CHECK(!url.opaque_path);
        if (url.scheme != "file") VL_FUZZ_CHECK(!url.host->empty());
        for (char c : *url.host) VL_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        if (url.port) VL_FUZZ_CHECK(velmora::default_port(url.scheme) != *url.port);
        VL_FUZZ_CHECK(!url.path.empty() && url.path[0] == '/');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    using launcher::allow_navigation;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto url = parse_url(text);
    // Ports that matter to the guard: none recorded yet, the URL's own, and
    // a neighbour of it.
    std::uint16_t ports[3] = {0, 5123, 5123};
    if (url && url->port) {
        ports[1] = *url->port;
        ports[2] = static_cast<std::uint16_t>(*url->port + 1);
    }

    for (std::uint16_t port : ports) {
        launcher::SERVER_PORT.store(port);
        VL_FUZZ_CHECK(launcher::allow_navigation_to(text) == (url && allow_navigation(*url, port)));
    }
    if (!url) return 0;

    const std::string href = url->href();
    check_serialisation(*url, href);

    auto again = parse_url(href);
    VL_FUZZ_CHECK(again.ok());
    VL_FUZZ_CHECK(same_url(*url, *again));
    VL_FUZZ_CHECK(again->href() == href);

    for (std::uint16_t port : ports) {
        for (AssetOriginForm form : kForms) {
            const bool allowed = allow_navigation(*url, port, form);
            VL_FUZZ_CHECK(allowed == allow_navigation(*again, port, form));
            if (allowed) VL_FUZZ_CHECK(in_allowed_set(*url, port, form));
            // A frame may load the same, and its own srcdoc document.
            VL_FUZZ_CHECK(launcher::allow_frame_navigation(*url, port, form) == (allowed || href == "about:srcdoc"));
        }
    }
    return 0;
}
