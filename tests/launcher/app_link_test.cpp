/*
 * Tests how the launcher handles velmora: links. Link arguments are picked from the command line.
 * read_app_link accepts a text or refuses it with a fixed reason and keeps a log form without the
 * query. app_link_target turns an accepted link into an address on the server's origin. LinkInbox
 * holds the newest link until a server is ready, then returns the server address for each new
 * link, and holds links again after server_gone.
 */
#include "launcher/app_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/link_inbox.h"

namespace velmora::launcher {
namespace {

// The origin that targets resolve against. The trailing slash is kept in the expected addresses.
const std::string kServer = "http://127.0.0.1:5123/";

TEST(AppLink, WhatCountsAsALinkArgument) {
    EXPECT_TRUE(looks_like_app_link("velmora://open/a"));
    EXPECT_TRUE(looks_like_app_link("VELMORA:x"));
    EXPECT_TRUE(looks_like_app_link("velmora:"));
    EXPECT_FALSE(looks_like_app_link("velmora"));
    EXPECT_FALSE(looks_like_app_link("xvelmora://open/"));
    EXPECT_FALSE(looks_like_app_link("velmora-x://open/"));
    EXPECT_FALSE(looks_like_app_link("--vl-dir"));

    const std::vector<std::string> args = {"velmora:program-path", "--vl-dir", "velmora://open/folder", "x",
                                           "velmora://open/a", "VELMORA://open/b"};
    // Only indices 4 and 5 count: index 0 is skipped even though it starts with velmora:, and
    // index 2 is the value after --vl-dir.
    EXPECT_EQ(app_link_arguments(args), (std::vector<std::size_t>{4, 5}));
    EXPECT_TRUE(app_link_arguments({"velmora"}).empty());
    EXPECT_TRUE(app_link_arguments({}).empty());
}

// Links that lead to a page of the server, and where.
TEST(AppLink, GoodLinksLeadToTheServersOrigin) {
    // Dot segments are resolved but cannot climb above the root ("/../../etc" gives "/etc").
    // Spaces and raw UTF-8 are percent-encoded, %2F stays encoded, and "@" or "//" inside the path
    // or query stay on the origin.
    const std::pair<std::string, std::string> rows[] = {
        {"velmora://open/reports/7?tab=summary&x=1", "http://127.0.0.1:5123/reports/7?tab=summary&x=1"},
        {"velmora://open/", "http://127.0.0.1:5123/"},
        {"velmora://open", "http://127.0.0.1:5123/"},
        {"velmora://open?signed-in=1", "http://127.0.0.1:5123/?signed-in=1"},
        {"velmora://open/a#part", "http://127.0.0.1:5123/a#part"},
        {"VELMORA://open/a", "http://127.0.0.1:5123/a"},
        {"velmora://open/a/../b/./c", "http://127.0.0.1:5123/b/c"},
        {"velmora://open/../../etc", "http://127.0.0.1:5123/etc"},
        {"velmora://open/%C3%A9t%C3%A9 x", "http://127.0.0.1:5123/%C3%A9t%C3%A9%20x"},
        {"velmora://open/\xC3\xA9t\xC3\xA9", "http://127.0.0.1:5123/%C3%A9t%C3%A9"},
        {"velmora://open/a%2Fb", "http://127.0.0.1:5123/a%2Fb"},
        {"velmora://open/@evil.example", "http://127.0.0.1:5123/@evil.example"},
        {"velmora://open/a?next=//evil.example/", "http://127.0.0.1:5123/a?next=//evil.example/"},
        {"velmora://open/" + std::string(2048 - 15, 'a'), "http://127.0.0.1:5123/" + std::string(2048 - 15, 'a')},
    };
    for (const auto& [text, target] : rows) {
        auto link = read_app_link(text);
        ASSERT_TRUE(link.ok()) << text << ": " << link.message();
        auto address = app_link_target(*link, kServer);
        ASSERT_TRUE(address.ok()) << text << ": " << address.message();
        EXPECT_EQ(*address, target) << text;
    }
}

// Links that are ignored, and the reason velmora.log gives.
TEST(AppLink, HostileOrBrokenLinksAreRefused) {
    // Each row pairs a text with the exact message read_app_link gives. A leading space reads as
    // not a link, while DEL, NUL and the two-byte C1 control U+0085 count as control characters.
    const std::pair<std::string, std::string> rows[] = {
        {"velmora://evil.example/a", "not a velmora://open/ link"},
        {"velmora://OPEN/a", "not a velmora://open/ link"},
        {"velmora://localhost/index.html", "not a velmora://open/ link"},
        {"velmora:open/a", "not a velmora://open/ link"},
        {"velmora:/open/a", "not a velmora://open/ link"},
        {"velmora:///a", "not a velmora://open/ link"},
        {"http://open/a", "not a velmora://open/ link"},
        {"velmora-x://open/a", "not a velmora://open/ link"},
        {"velmora://user@open/a", "it names a user or a port"},
        {"velmora://open:8080/a", "it names a user or a port"},
        {"velmora://open//evil.example/", "its path names another host"},
        {"velmora://open/%2F%2Fevil", "its path names another host"},
        {"velmora://open/%2f/evil", "its path names another host"},
        {"velmora://open/\\evil.example", "its path names another host"},
        {"velmora://open/%5Cevil.example", "its path names another host"},
        {"velmora://open/%5c%5cevil.example", "its path names another host"},
        {"velmora://open/a\nb", "it holds control characters"},
        {"velmora://open/a\tb", "it holds control characters"},
        {"velmora://open/a\rb", "it holds control characters"},
        {std::string("velmora://open/a\0b", 18), "it holds control characters"},
        {"velmora://open/a\x7F", "it holds control characters"},
        {"velmora://open/a\xC2\x85", "it holds control characters"},
        {" velmora://open/a", "not a velmora://open/ link"},
        {"velmora://open/a\x1B[31m", "it holds control characters"},
        {"velmora://open/\xFF", "it is not valid UTF-8"},
        {"velmora://open/" + std::string(2048 - 14, 'a'), "longer than 2048 bytes"},
        {"velmora://open/?" + std::string(4000, 'q'), "longer than 2048 bytes"},
        {"velmora://ope n/a", "it does not read as an address"},
    };
    for (const auto& [text, reason] : rows) {
        auto link = read_app_link(text);
        ASSERT_FALSE(link.ok()) << text;
        EXPECT_EQ(link.message(), reason) << text;
    }
}

// app_link_target checks the origin itself, even for a hand-built AppLink. A path "/a" resolves to
// the server's root, not under its /app/ path, and a server text that is not an address fails.
TEST(AppLink, TheTargetMustStayOnTheServersOrigin) {
    AppLink link;
    link.path = "//evil.example/";  // as no reading of a link gives it
    EXPECT_FALSE(app_link_target(link, kServer).ok());
    link.path = "/\\evil.example/";
    EXPECT_FALSE(app_link_target(link, kServer).ok());
    link.path = "/a";
    EXPECT_EQ(app_link_target(link, "http://127.0.0.1:5123/app/").value(), "http://127.0.0.1:5123/a");
    EXPECT_FALSE(app_link_target(link, "not an address").ok());
}

TEST(AppLink, TheLogNamesNoQuery) {
    EXPECT_EQ(app_link_log_text("velmora://open/a/b?token=s3cret#x"), "velmora://open/a/b");
    EXPECT_EQ(app_link_log_text("velmora://open/a#frag?x"), "velmora://open/a");
    EXPECT_EQ(app_link_log_text("velmora://open/a"), "velmora://open/a");
    // Beyond 200 bytes the log text keeps the first 200 and appends "...".
    EXPECT_EQ(app_link_log_text(std::string(300, 'a')), std::string(200, 'a') + "...");
    EXPECT_EQ(read_app_link("velmora://open/p?code=123").value().logged, "velmora://open/p");
}

// Before readiness, arrive returns nothing and only the latest link is kept. server_ready hands it
// out once. Afterwards arrive returns the server address directly, and server_gone returns the
// inbox to holding links.
TEST(LinkInbox, KeepsTheLastLinkUntilTheServerAnswersThenPassesLinksOn) {
    LinkInbox inbox;
    auto first = read_app_link("velmora://open/first").value();
    auto second = read_app_link("velmora://open/second").value();
    EXPECT_FALSE(inbox.arrive(first));
    EXPECT_FALSE(inbox.arrive(second));
    auto kept = inbox.server_ready(kServer);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, "/second");
    EXPECT_EQ(inbox.arrive(first), kServer);
    // Nothing was kept since: a second readiness finds no link.
    EXPECT_FALSE(inbox.server_ready(kServer));
    inbox.server_gone();
    EXPECT_FALSE(inbox.arrive(first));
    kept = inbox.server_ready("http://127.0.0.1:6000/");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, "/first");
}

}  // namespace
}  // namespace velmora::launcher
