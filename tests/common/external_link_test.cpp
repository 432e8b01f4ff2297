/*
 * Checks the rule for a page asking to open a new window: the URL goes out only when the user
 * started the request, it is http or https, it names another machine, and it carries no user name
 * or password. Accepted URLs come back normalised; anything else yields an empty optional.
 */
#include "common/external_link.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
    const char* requested;
    bool gesture;
    const char* expected;  // nullptr: nothing opens
};

TEST(ExternalLink, OnlyUserStartedHttpRequestsToOtherMachinesLeaveTheApp) {
    // Normalising lowercases scheme and host, drops the default port, resolves dot segments,
    // percent-encodes spaces, adds a root path and trims surrounding whitespace. Loopback is
    // refused in every spelling: numeric, hexadecimal, with a trailing dot, under .localhost, IPv6
    // or IPv4-mapped.
    const Case cases[] = {
        // Opens, in normalised form.
        {"https://example.com/help", true, "https://example.com/help"},
        {"HTTPS://Example.COM:443/a/../help?x=1#top", true, "https://example.com/help?x=1#top"},
        {"http://example.org/open path", true, "http://example.org/open%20path"},
        {"http://example.org:8080", true, "http://example.org:8080/"},
        {"  https://example.com/\t", true, "https://example.com/"},
        // Not started by the user.
        {"https://example.com/help", false, nullptr},
        // Other schemes.
        {"file:///etc/passwd", true, nullptr},
        {"javascript:alert(1)", true, nullptr},
        {"data:text/html,hi", true, nullptr},
        {"mailto:someone@example.com", true, nullptr},
        {"velmora://localhost/index.html", true, nullptr},
        {"x-custom-handler://run?cmd=rm", true, nullptr},
        {"ftp://example.com/", true, nullptr},
        {"blob:https://example.com/1234", true, nullptr},
        {"about:blank", true, nullptr},
        // This machine: the app's own server, the asset host, any loopback form.
        {"http://127.0.0.1:5123/", true, nullptr},
        {"http://127.1.2.3/", true, nullptr},
        {"http://2130706433/", true, nullptr},  // 127.0.0.1 as one number
        {"http://0x7f.1/", true, nullptr},
        {"http://localhost:5123/", true, nullptr},
        {"http://LOCALHOST./", true, nullptr},
        {"https://velmora.localhost/index.html", true, nullptr},
        {"http://[::1]:5123/", true, nullptr},
        {"http://[::ffff:127.0.0.1]/", true, nullptr},
        {"http://0.0.0.0:5123/", true, nullptr},
        // Credentials that make one site read as another.
        {"https://trusted.example@evil.example/", true, nullptr},
        {"https://user:pw@example.com/", true, nullptr},
        // Not a URL at all.
        {"", true, nullptr},
        {"/relative/path", true, nullptr},
        {"https://", true, nullptr},
        {"https://exa mple.com/", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requested) + (c.gesture ? " (user)" : " (script)"));
        auto got = browser_url_for_new_window(c.requested, c.gesture);
        if (c.expected) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.expected);
        } else {
            // GoogleTest builds the message only when the check fails, that is when got holds a
            // value, so the dereference is reached only then.
            EXPECT_FALSE(got.has_value()) << *got;
        }
    }
}

}  // namespace
}  // namespace velmora
