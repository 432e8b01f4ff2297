#include "launcher/probe_request.h"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

TEST(ServerProbeTest, SplitsTheUrlIntoHostPartAndPath) {
    struct Case {
        const char* url;
        // An empty optional means the URL must be rejected; otherwise both fields must match.
        std::optional<ProbeTarget> target;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5123/", ProbeTarget{"127.0.0.1:5123", "/"}},
        {"http://127.0.0.1:5123", ProbeTarget{"127.0.0.1:5123", "/"}},
        {"http://127.0.0.1:5123/app/x?y=1#top", ProbeTarget{"127.0.0.1:5123", "/app/x?y=1#top"}},
        {"http://localhost:80//a", ProbeTarget{"localhost:80", "//a"}},
        {"http://", ProbeTarget{"", "/"}},
        {"https://127.0.0.1:5123/", std::nullopt},
        {"HTTP://127.0.0.1:5123/", std::nullopt},
        {" http://127.0.0.1:5123/", std::nullopt},
        {"http:/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto t = probe_target_of(c.url);
        // ASSERT ends the whole test when presence differs, so the dereferences below never touch
        // an empty optional.
        ASSERT_EQ(t.has_value(), c.target.has_value());
        if (!t) continue;
        EXPECT_EQ(t->host_part, c.target->host_part);
        EXPECT_EQ(t->path, c.target->path);
    }
}

TEST(ServerProbeTest, SplitsHostAndPortLikeASocketAddress) {
    using HP = std::pair<std::string, std::uint16_t>;
    struct Case {
        const char* text;
        std::optional<HP> expected;
    };
    // The cases follow socket-address syntax: brackets around an IPv6 host are dropped from the
    // result, unbracketed colons in the host are refused, and the port must be all digits within 0
    // to 65535, so 65536 fails.
    const Case cases[] = {
        {"127.0.0.1:5123", HP{"127.0.0.1", 5123}},
        {"localhost:80", HP{"localhost", 80}},
        {"[::1]:8080", HP{"::1", 8080}},
        {"host:65535", HP{"host", 65535}},
        {"host:0", HP{"host", 0}},
        {"127.0.0.1", std::nullopt},  // a port is required
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:5x", std::nullopt},
        {"[::1]", std::nullopt},
        {"::1", std::nullopt},  // an IPv6 address needs its brackets
        {"::1:80", std::nullopt},
        {"a:b:80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_host_port(c.text), c.expected);
    }
}

TEST(ServerProbeTest, RequestIsOneMinimalGet) {
    // Only Host and "Connection: close" are sent, the request ends with an empty line, and the
    // path goes out unchanged, fragment included.
    EXPECT_EQ(probe_request(ProbeTarget{"127.0.0.1:5123", "/a?b#c"}),
              "GET /a?b#c HTTP/1.1\r\nHost: 127.0.0.1:5123\r\nConnection: close\r\n\r\n");
}

TEST(ServerProbeTest, WithATokenTheRequestCarriesTheWindowsCookie) {
    // With a token, the Cookie header sits between Host and Connection.
    const std::string token(64, 'a');
    EXPECT_EQ(probe_request(ProbeTarget{"127.0.0.1:5123", "/"}, token),
              "GET / HTTP/1.1\r\nHost: 127.0.0.1:5123\r\nCookie: velmora_token=" + token +
                  "\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace velmora::launcher
