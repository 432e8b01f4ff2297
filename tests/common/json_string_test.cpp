#include "common/json_string.h"
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
    std::string input;
    std::string literal;
};

TEST(JsonStringLiteral, EscapesExactlyAsJsonRequires) {
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\Users\a b)", R"("C:\\Users\\a b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
        {"\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x98\x85 \xf0\x9f\x98\x80\""},
        {"</script>", R"("</script>")"},
        {"/", R"("/")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string_literal(c.input), c.literal) << c.input;
}

TEST(JsonStringLiteral, EveryControlCharacterIsEscaped) {
    for (int c = 0; c < 0x20; ++c) {
        std::string lit = json_string_literal(std::string(1, static_cast<char>(c)));
        for (char ch : lit) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "byte " << c;
    }
}

// The engine silently runs nothing for a script that is not UTF-8, so the
// literal replaces ill-formed bytes (a Latin-1 folder name, say) by U+FFFD.
TEST(JsonStringLiteral, IsAlwaysValidUtf8) {
    const Case cases[] = {
        {"caf\xe9", "\"caf\xef\xbf\xbd\""},
        {"C:\\x\xff\xfe\n", "\"C:\\\\x\xef\xbf\xbd\xef\xbf\xbd\\n\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate
        {"\xc3", "\"\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string_literal(c.input), c.literal) << c.input;
        EXPECT_TRUE(is_valid_utf8(json_string_literal(c.input)));
    }
}

}  // namespace
}  // namespace velmora
