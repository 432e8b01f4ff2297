#include "launcher/navigation_guard.h"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

using platform::AssetOriginForm;
constexpr auto kScheme = AssetOriginForm::custom_scheme;  // the Linux backend
constexpr auto kHttpHost = AssetOriginForm::http_asset_host;  // the Windows backend

struct Case {
    const char* url;
    std::uint16_t server_port;
    bool allowed;
};

// Addresses as a web view may report them, with the port the server answered
// on. The same for every backend: only the asset origin differs.
const Case kCommonCases[] = {
    // The running server: same host, exactly its port.
    {"http://127.0.0.1:5123/", 5123, true},
    {"http://127.0.0.1:5123/any/path?x#y", 5123, true},
    {"HTTP://127.0.0.1:5123/", 5123, true},
    {"http://127.0.0.1:5124/", 5123, false},
    {"http://127.0.0.1:51234/", 5123, false},
    {"http://127.0.0.1:512/", 5123, false},
    {"http://127.0.0.1/", 5123, false},
    {"http://127.0.0.1:80/", 80, false},  // the default port is dropped by parsing
    {"http://127.0.0.1:5123/", 0, false},  // before the server answered
    {"http://127.0.0.1:0/", 0, false},
    {"https://127.0.0.1:5123/", 5123, false},
    {"ws://127.0.0.1:5123/", 5123, false},
    {"http://localhost:5123/", 5123, false},
    {"http://[::1]:5123/", 5123, false},
    {"http://127.0.0.2:5123/", 5123, false},
    // Userinfo does not change the host: this one is evil.example.
    {"http://127.0.0.1:5123@evil.example/", 5123, false},
    {"http://velmora.localhost@evil.example/", 5123, false},
    // Userinfo on the server's own address: the same origin, but never
    // needed, and refused like on the asset host.
    {"http://user@127.0.0.1:5123/", 5123, false},
    {"http://u:p@127.0.0.1:5123/x", 5123, false},
    {"http://:p@127.0.0.1:5123/", 5123, false},
    {"http://%40@127.0.0.1:5123/", 5123, false},
    {"http://@127.0.0.1:5123/", 5123, true},  // an empty user name is dropped by parsing
    // Other spellings of the loopback address parse to the same host.
    {"http://127.0.0.1.:5123/", 5123, true},
    {"http://0x7f.1:5123/", 5123, true},
    // Every *.localhost name resolves to loopback: the asset host with a port
    // would take the window to any local service, the server's port included.
    {"http://velmora.localhost:8080/other?q", 0, false},
    {"http://velmora.localhost:5123/", 5123, false},
    {"https://velmora.localhost:8443/", 0, false},
    {"https://velmora.localhost/index.html", 0, false},
    {"http://other.localhost/", 0, false},
    {"https://velmora.localhost.evil.example/", 0, false},
    {"https://evil.example/velmora.localhost", 0, false},
    // The blank page, exactly.
    {"about:blank", 0, true},
    {"about:blank#x", 0, false},
    {"about:blank#top", 0, false},
    {"about:blank?x", 0, false},
    {"about:srcdoc", 0, false},
    // Everything else.
    {"javascript:alert(1)", 5123, false},
    {"data:text/html,<b>x</b>", 5123, false},
    {"file:///etc/passwd", 5123, false},
    {"blob:http://127.0.0.1:5123/0b9c5b6e-1", 5123, false},
    {"ftp://127.0.0.1:5123/", 5123, false},
    {"https://example.com/", 5123, false},
    {"http://", 5123, false},  // does not parse
    {"", 5123, false},
};

// The asset origin: exactly the form the backend serves, nothing else.
struct AssetCase {
    const char* url;
    bool allowed_custom_scheme;
    bool allowed_http_asset_host;
};
const AssetCase kAssetCases[] = {
    {"velmora://localhost/index.html", true, false},
    {"VELMORA://localhost/index.html", true, false},
    {"velmora://localhost/", true, false},
    {"velmora://localhost:8080/index.html", false, false},
    {"velmora://127.0.0.1:8080/", false, false},
    {"velmora://evil.example/index.html", false, false},
    {"velmora:index.html", false, false},
    {"http://velmora.localhost/index.html", false, true},
    {"http://VELMORA.localhost/index.html", false, true},
    {"http://velmora.localhost:80/index.html", false, true},  // the default port, dropped by parsing
    {"http://velmora.localhost:8080/index.html", false, false},
    {"http://velmora.localhost:5123/", false, false},
    {"https://velmora.localhost/index.html", false, false},
    {"https://velmora.localhost:443/", false, false},
    // Userinfo: WebView2's asset filter would not match these, so they
    // would be fetched from loopback port 80.
    {"http://user@velmora.localhost/", false, false},
    {"http://u:p@velmora.localhost/x", false, false},
    {"http://%40@velmora.localhost/", false, false},
    {"http://:p@velmora.localhost/index.html", false, false},
    {"velmora://user@localhost/index.html", false, false},
    {"velmora://u:p@localhost/", false, false},
};

TEST(NavigationGuard, AllowsOnlyTheAssetOriginTheServerAndBlank) {
    for (auto form : {kScheme, kHttpHost}) {
        for (const auto& c : kCommonCases) {
            auto url = parse_url(c.url);
            const bool allowed = url && allow_navigation(*url, c.server_port, form);
            EXPECT_EQ(allowed, c.allowed) << c.url << " with server port " << c.server_port << ", asset form "
                                          << static_cast<int>(form);
        }
    }
}

TEST(NavigationGuard, AllowsTheAssetOriginOnlyInTheFormTheBackendServes) {
    for (const auto& c : kAssetCases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url.ok()) << c.url;
        for (std::uint16_t port : {std::uint16_t{0}, std::uint16_t{8080}}) {
            EXPECT_EQ(allow_navigation(*url, port, kScheme), c.allowed_custom_scheme) << c.url << " (custom scheme)";
            EXPECT_EQ(allow_navigation(*url, port, kHttpHost), c.allowed_http_asset_host) << c.url << " (http host)";
        }
    }
}

// What the window's guard really calls: this build's backend form and the
// port read from SERVER_PORT.
TEST(NavigationGuard, TheWindowGuardUsesThisBackendsForm) {
    SERVER_PORT.store(5123);
    EXPECT_TRUE(allow_navigation_to("http://127.0.0.1:5123/x"));
    EXPECT_FALSE(allow_navigation_to("http://127.0.0.1:5124/x"));
    EXPECT_FALSE(allow_navigation_to("http://velmora.localhost:5124/"));
    EXPECT_FALSE(allow_navigation_to("https://velmora.localhost/index.html"));
    EXPECT_FALSE(allow_navigation_to("not a url"));
#ifdef _WIN32
    EXPECT_TRUE(allow_navigation_to("http://velmora.localhost/index.html"));
    EXPECT_FALSE(allow_navigation_to("velmora://localhost/index.html"));
#else
    EXPECT_TRUE(allow_navigation_to("velmora://localhost/index.html"));
    EXPECT_FALSE(allow_navigation_to("http://velmora.localhost/index.html"));
#endif
    SERVER_PORT.store(0);
}

// Frames: everything the window may load, plus the document a page writes
// into an <iframe srcdoc> itself; nothing else.
TEST(NavigationGuard, FramesMayAlsoHoldTheirSrcdocDocument) {
    for (auto form : {kScheme, kHttpHost}) {
        for (const auto& c : kCommonCases) {
            auto url = parse_url(c.url);
            const bool expected = c.allowed || std::string_view(c.url) == "about:srcdoc";
            EXPECT_EQ(url && allow_frame_navigation(*url, c.server_port, form), expected) << c.url;
        }
        for (const char* refused : {"about:srcdoc#x", "about:srcdoc?x", "about:srcdoc/x", "about:other", "about:"}) {
            auto url = parse_url(refused);
            EXPECT_FALSE(url && allow_frame_navigation(*url, 5123, form)) << refused;
        }
    }
    EXPECT_TRUE(allow_frame_navigation_to("about:srcdoc"));
    EXPECT_TRUE(allow_frame_navigation_to("about:blank"));
    EXPECT_FALSE(allow_navigation_to("about:srcdoc"));
    EXPECT_FALSE(allow_frame_navigation_to("http://user@velmora.localhost/"));
}

// New windows load in the window only for the running server's own pages;
// the start page, other ports, other names for this machine and other
// sites never do.
TEST(NavigationGuard, OnlyTheServersPagesOpenInTheWindowInsteadOfANewOne) {
    SERVER_PORT.store(5123);
    struct Case {
        const char* url;
        bool in_window;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5123/", true},
        {"http://127.0.0.1:5123/next?x=1#y", true},
        {"HTTP://127.0.0.1:5123/a/../b", true},
        {"http://127.0.0.1:5124/", false},
        {"http://127.0.0.1/", false},
        {"http://localhost:5123/", false},
        {"https://127.0.0.1:5123/", false},
        {"http://user@127.0.0.1:5123/", false},
        {"http://u:p@127.0.0.1:5123/", false},
        {"velmora://localhost/index.html", false},
        {"http://velmora.localhost/index.html", false},
        {"https://example.com/", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opens_in_window(c.url), c.in_window) << c.url;
    SERVER_PORT.store(0);
    EXPECT_FALSE(opens_in_window("http://127.0.0.1:5123/"));
    EXPECT_FALSE(opens_in_window("http://127.0.0.1:0/"));
}

TEST(NavigationGuard, ReadsThePortAtEachCall) {
    auto url = parse_url("http://127.0.0.1:5123/");
    ASSERT_TRUE(url.ok());
    EXPECT_FALSE(allow_navigation(*url, 0));
    EXPECT_TRUE(allow_navigation(*url, 5123));
    EXPECT_FALSE(allow_navigation(*url, 5124));
}

}  // namespace
}  // namespace velmora::launcher
