#include "common/outside_json.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// `levels` arrays inside one another, each holding the next, as text.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `levels` objects inside one another under the key "a".
std::string nested_objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += i + 1 < levels ? "{\"a\":" : "{}";
    return text + std::string(levels - 1, '}');
}

// Alternating objects and arrays, `levels` in all.
std::string nested_mixed(std::size_t levels) {
    std::string open, close;
    for (std::size_t i = 0; i < levels; ++i) {
        if (i % 2 == 0) {
            open += "{\"k\":";
            close = "}" + close;
        } else {
            open += "[1,";
            close = "]" + close;
        }
    }
    // The innermost level holds a plain value.
    return open + "true" + close;
}

TEST(OutsideJson, SixtyFourLevelsAreAcceptedAndSixtyFiveRefused) {
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"64 arrays", nested_arrays(64), true},
        {"65 arrays", nested_arrays(65), false},
        {"64 objects", nested_objects(64), true},
        {"65 objects", nested_objects(65), false},
        {"64 mixed", nested_mixed(64), true},
        {"65 mixed", nested_mixed(65), false},
        // Depth is nesting, not count: many siblings are fine.
        {"wide", "[" + [] { std::string s; for (int i = 0; i < 1000; ++i) s += "[[1]],"; return s; }() + "0]", true},
        // Brackets inside strings are text.
        {"brackets in a string", "{\"a\":\"" + std::string(100, '[') + "\"}", true},
        // A manifest member nested far too deep, as a hostile endpoint sends it.
        {"1,500,000 levels in a member",
         "{\"version\":\"9.9.9\",\"ignored\":" + nested_arrays(1'500'000) + "}", false},
        {"1,500,000 levels, never closed", std::string(1'500'000, '['), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_outside_json(c.text);
        EXPECT_EQ(parsed.ok(), c.accepted) << (parsed.ok() ? "accepted" : parsed.message());
        if (parsed.ok()) {
            EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
        } else {
            EXPECT_EQ(parsed.message(), "not usable JSON: arrays and objects nest deeper than 64 levels");
        }
    }
}

TEST(OutsideJson, TextThatIsNotJsonFails) {
    const std::string cases[] = {
        "",
        "{",
        "{\"a\":1,}",
        "[1] [2]",
        std::string("{\"a\":1}\0{", 9),
        std::string("{\"a\":1}\0", 8),
        nested_arrays(10) + "x",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        auto parsed = parse_outside_json(text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.message().rfind("not JSON", 0), 0u) << parsed.message();
    }
}

TEST(OutsideJson, PlainDocumentsComeBackWhole) {
    auto parsed = parse_outside_json(R"({"url":"http://127.0.0.1:5123/","pid":42,"list":[1,2.5,null,false,"x"]})");
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ((*parsed)["url"], "http://127.0.0.1:5123/");
    EXPECT_EQ((*parsed)["pid"], 42);
    EXPECT_EQ((*parsed)["list"].size(), 5u);
}

}  // namespace
}  // namespace velmora
