#include "launcher/runtime_json.h"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

struct JsonCase {
    std::string text;
    bool accepted;
    std::optional<std::string> url;
    std::optional<std::uint32_t> pid;
};

TEST(RuntimeJsonTest, ReadsUrlAndPidByTheMemberRules) {
    const JsonCase cases[] = {
        {R"({"url":"http://127.0.0.1:5123/","pid":4242})", true, "http://127.0.0.1:5123/", 4242u},
        {R"({"pid":7,"url":"http://127.0.0.1:1/x?y","extra":[1,2,{"a":null}]})", true, "http://127.0.0.1:1/x?y", 7u},
        // Members of another type count as absent.
        {R"({"url":5123,"pid":"4242"})", true, std::nullopt, std::nullopt},
        {R"({"url":null,"pid":null})", true, std::nullopt, std::nullopt},
        {R"({"pid":-5})", true, std::nullopt, std::nullopt},
        {R"({"pid":12.5})", true, std::nullopt, std::nullopt},
        {R"({"pid":12.0})", true, std::nullopt, std::nullopt},
        {R"({"pid":1e3})", true, std::nullopt, std::nullopt},
        {R"({"pid":-0})", true, std::nullopt, std::nullopt},  // written with a sign
        {R"({"pid":0})", true, std::nullopt, 0u},
        // The low 32 bits of a larger integer; beyond 64 bits it is a float.
        {R"({"pid":4294967297})", true, std::nullopt, 1u},
        {R"({"pid":18446744073709551615})", true, std::nullopt, 4294967295u},
        {R"({"pid":18446744073709551616})", true, std::nullopt, std::nullopt},
        {"{}", true, std::nullopt, std::nullopt},
        {" \n{\"url\":\"http://127.0.0.1:9/\"}\n", true, "http://127.0.0.1:9/", std::nullopt},
        // Not an object, not JSON, not UTF-8: nothing is read.
        {R"(["http://127.0.0.1:5123/"])", false, {}, {}},
        {R"("http://127.0.0.1:5123/")", false, {}, {}},
        {R"({"url":"http://127.0.0.1:5123/")", false, {}, {}},
        {"", false, {}, {}},
        {"{\"url\":\"http://127.0.0.1:5123/\xff\"}", false, {}, {}},
        {"{\"url\":\"ok\"} \xff", false, {}, {}},
        {R"({"url":"a"} {"url":"b"})", false, {}, {}},
        // A NUL byte does not end the text: what follows it counts too.
        {std::string("{\"url\":\"a\"}\0garbage", 19), false, {}, {}},
        {std::string("{\"url\":\"a\"}\0", 12), false, {}, {}},
        // Arrays and objects nest 64 deep at most, the top-level object
        // counted: a member 63 deep is read, one 64 deep refuses the file.
        {"{\"url\":\"u\",\"x\":" + std::string(63, '[') + std::string(63, ']') + "}", true, "u", std::nullopt},
        {"{\"url\":\"u\",\"x\":" + std::string(64, '[') + std::string(64, ']') + "}", false, {}, {}},
        {"{\"url\":\"u\",\"x\":" + std::string(1'500'000, '[') + std::string(1'500'000, ']') + "}", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        auto info = parse_runtime_json(c.text);
        ASSERT_EQ(info.has_value(), c.accepted);
        if (!info) continue;
        EXPECT_EQ(info->url, c.url);
        EXPECT_EQ(info->pid, c.pid);
    }
}

TEST(RuntimeJsonTest, FileThatCannotBeReadGivesNothing) {
    auto dir = std::filesystem::temp_directory_path();
    EXPECT_FALSE(read_runtime_json(dir / "vl-no-such-runtime-file.json").has_value());
    EXPECT_FALSE(read_runtime_json(dir).has_value());  // a folder
}

}  // namespace
}  // namespace velmora::launcher
