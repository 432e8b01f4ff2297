/*
 * Tests the JavaScript snippets sent to the start page: each wraps its text as an escaped string
 * literal, fail_script drops an empty second argument, and bytes that are not valid UTF-8 are
 * replaced.
 */
#include "launcher/start_page_script.h"

#include <gtest/gtest.h>

namespace {

using namespace velmora::launcher;

TEST(StartPageScript, WrapsTheLiteral) {
    EXPECT_EQ(location_replace_script("http://127.0.0.1:5123/"), R"(window.location.replace("http://127.0.0.1:5123/");)");
    EXPECT_EQ(fail_script("a\n\"b\""), R"(window.vlFail("a\n\"b\"");)");
    EXPECT_EQ(fail_script("failed", ""), R"(window.vlFail("failed");)");
    EXPECT_EQ(fail_script("failed", "<b>x</b>\n\"y\""), R"(window.vlFail("failed", "<b>x</b>\n\"y\"");)");
}

TEST(StartPageScript, IsValidUtf8WhateverTheText) {
    // The lone 0xE9 byte is not valid UTF-8 and comes out as the three-byte replacement character
    // U+FFFD.
    EXPECT_EQ(fail_script("--vl-dir has no server.js: /tmp/caf\xe9"),
              "window.vlFail(\"--vl-dir has no server.js: /tmp/caf\xef\xbf\xbd\");");
    EXPECT_EQ(location_replace_script("http://127.0.0.1:5123/\xe9"),
              "window.location.replace(\"http://127.0.0.1:5123/\xef\xbf\xbd\");");
}

}  // namespace
