#include <gtest/gtest.h>

#include "updates/base64.h"
#include "updates/utf8_text.h"

namespace velmora::updates {
namespace {

TEST(Base64, DecodesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, bytes] : vectors) {
        auto decoded = decode_base64(text);
        ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.message();
        EXPECT_EQ(*decoded, bytes) << text;
    }
}

TEST(Base64, RejectsAnythingButCanonicalPaddedStandardText) {
    const char* rejected[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zm9vYg",    // padding missing after a full group
        "Zh==",      // unused bits set
        "Zm9=",      // unused bits set
        "Zg==Zg==",  // padding in the middle
        "Z===",      // too much padding
        "=Zg=",      // padding first
        "-_-_",      // URL-safe alphabet
        "Zm9v\n",    // line break
        " Zm9v",     // leading space
        "Zm9v ",     // trailing space
        "Zm 9v",     // inner space
        "Zm9\0",     // NUL (the literal stops there, so also short)
    };
    for (const char* text : rejected) EXPECT_FALSE(decode_base64(text).ok()) << '"' << text << '"';
    EXPECT_FALSE(decode_base64(std::string_view("Zm9\0", 4)).ok());
}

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

}  // namespace
}  // namespace velmora::updates
