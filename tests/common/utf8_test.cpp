#include "common/utf8.h"
#include "common/path_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsMalformedText) {
    using namespace std::string_view_literals;
    EXPECT_TRUE(is_valid_utf8(""sv));
    EXPECT_TRUE(is_valid_utf8("untrusted comment: minisign\n"sv));
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"sv));
    EXPECT_TRUE(is_valid_utf8("\0"sv));
    const std::string_view malformed[] = {
        "\x80"sv,              // lone continuation byte
        "\xc3"sv,              // truncated sequence
        "\xc0\xaf"sv,          // overlong "/"
        "\xe0\x80\xaf"sv,      // overlong three-byte form
        "\xed\xa0\x80"sv,      // UTF-16 surrogate
        "\xf4\x90\x80\x80"sv,  // above U+10FFFF
        "\xff"sv,
        "abc\xe2\x82"sv,       // truncated at the end
        "\xe2\x28\xa1"sv,      // bad continuation
    };
    for (auto bytes : malformed) EXPECT_FALSE(is_valid_utf8(bytes)) << ::testing::PrintToString(std::string(bytes));
}

struct LossyCase {
    std::string in;
    std::string out;
};

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    const LossyCase cases[] = {
        {"plain", "plain"},
        {"\x80", R},                                 // lone continuation byte
        {"\xC0\xAF", R + R},                         // overlong lead is never valid
        {"\xE0\x80\xAF", R + R + R},                 // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},                 // encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},         // above U+10FFFF
        {"\xF0\x9F\x98", R},                         // truncated four-byte form: one subpart
        {"\xE2\x82" "A", R + "A"},                   // truncated, then ASCII
        {"\xF5", R},
        {"\xEF\xBF\xBD", R},                         // U+FFFD itself stays
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},    // U+10FFFF is valid
        {"\xC3", R},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8FromUtf16, ConvertsPairsAndReplacesUnpairedSurrogates) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"C:\\Work", "C:\\Work"},
        {u"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string{u'a', char16_t(0xD800), u'b'}, "a" + R + "b"},         // high surrogate alone
        {std::u16string{u'a', char16_t(0xDC00)}, "a" + R},                    // low surrogate alone
        {std::u16string{char16_t(0xD83D)}, R},                                // high surrogate at the end
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, R + R},          // reversed pair
        {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, R + "\xF0\x9F\x98\x80"},
        {std::u16string{u'x', char16_t(0)}, std::string("x\0", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_from_utf16(c.in), c.out);
        // Text exactly when nothing had to be replaced.
        EXPECT_EQ(is_valid_utf16(c.in), c.out.find(R) == std::string::npos) << c.out;
    }
}

// The lossy form is valid by construction and leaves valid text alone.
TEST(Utf8Lossy, AlwaysYieldsValidTextAndKeepsValidText) {
    const std::string samples[] = {"", "caf\xC3\xA9", "caf\xE9", "\xFF\xFE", "a\xED\xA0\x80" "b", "\xF0\x9F\x98\x80"};
    for (const auto& s : samples) {
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(s))) << testing::PrintToString(s);
        if (is_valid_utf8(s)) {
            EXPECT_EQ(utf8_lossy(s), s);
        }
    }
}

}  // namespace
}  // namespace velmora

// A path whose name is not Unicode text (an unpaired surrogate on Windows,
// bytes that are no UTF-8 elsewhere) still converts, for display: it never
// throws, and the rest of the name stays readable.
TEST(PathText, APathThatIsNoUnicodeTextConvertsForDisplay) {
#ifdef _WIN32
    const std::filesystem::path odd(std::wstring{L'a', wchar_t(0xD800), L'b'});
    EXPECT_EQ(velmora::path_to_utf8(odd), "a\xEF\xBF\xBD" "b");
#else
    const std::filesystem::path odd(std::string("a\xFF" "b"));
    EXPECT_EQ(velmora::path_to_utf8(odd), "a\xFF" "b");
#endif
    EXPECT_EQ(velmora::path_to_utf8(velmora::path_from_utf8("d\xC3\xA9j\xC3\xA0")), "d\xC3\xA9j\xC3\xA0");
}
