#include "launcher/page_permissions.h"

#include <gtest/gtest.h>

#include "launcher/navigation_guard.h"

namespace velmora::launcher {
namespace {

TEST(PagePermissions, OnlyTheRunningServersPagesMayAsk) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://127.0.0.1:5123/", "http://127.0.0.1:5123"},
        {"http://127.0.0.1:5123/deep/page?x=1#y", "http://127.0.0.1:5123"},
        {"http://127.0.0.1:5124/", std::nullopt},   // another port
        {"http://127.0.0.1/", std::nullopt},        // no port
        {"https://127.0.0.1:5123/", std::nullopt},  // another scheme
        {"http://localhost:5123/", std::nullopt},   // another host, same machine
        {"velmora://localhost/index.html", std::nullopt},  // the start page needs nothing
        {"http://velmora.localhost/index.html", std::nullopt},
        {"https://example.com/", std::nullopt},
        {"about:blank", std::nullopt},
        {"file:///tmp/x.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [page, expected] : cases) {
        SCOPED_TRACE(page);
        auto url = parse_url(page);
        // An address that parse_url rejects, such as the empty string, is expected to give no
        // origin.
        EXPECT_EQ(url ? permission_prompt_origin(*url, 5123) : std::nullopt, expected);
    }
}

TEST(PagePermissions, NothingMayAskBeforeTheServerHasAnswered) {
    auto url = parse_url("http://127.0.0.1:5123/");
    ASSERT_TRUE(url);
    EXPECT_EQ(permission_prompt_origin(*url, 0), std::nullopt);

    // SERVER_PORT is shared global state read by permission_prompt_origin_of, so its value is
    // saved here and restored at the end for later tests.
    const auto saved = SERVER_PORT.load();
    SERVER_PORT.store(0);
    EXPECT_EQ(permission_prompt_origin_of("http://127.0.0.1:5123/"), std::nullopt);
    SERVER_PORT.store(5123);
    EXPECT_EQ(permission_prompt_origin_of("http://127.0.0.1:5123/"), "http://127.0.0.1:5123");
    EXPECT_EQ(permission_prompt_origin_of("not a url"), std::nullopt);
    SERVER_PORT.store(saved);
}

}  // namespace
}  // namespace velmora::launcher
