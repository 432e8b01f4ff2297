#include "launcher/navigation_guard.h"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

struct Case {
    const char* url;
    std::uint16_t server_port;
    bool allowed;
};

// Addresses as a web view may report them, with the port the server answered on.
const Case kCases[] = {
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
    // Other spellings of the loopback address parse to the same host.
    {"http://127.0.0.1.:5123/", 5123, true},
    {"http://0x7f.1:5123/", 5123, true},
    // The embedded-asset origin in its three forms.
    {"velmora://localhost/index.html", 0, true},
    {"VELMORA://localhost/index.html", 0, true},
    {"http://velmora.localhost/index.html", 0, true},
    {"https://velmora.localhost/index.html", 0, true},
    {"http://velmora.localhost:8080/other?q", 0, true},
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

TEST(NavigationGuard, AllowsOnlyTheAssetOriginTheServerAndBlank) {
    for (const auto& c : kCases) {
        SERVER_PORT.store(c.server_port);
        EXPECT_EQ(allow_navigation_to(c.url), c.allowed) << c.url << " with server port " << c.server_port;
    }
    SERVER_PORT.store(0);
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
