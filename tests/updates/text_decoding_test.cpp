#include <gtest/gtest.h>

#include "updates/base64.h"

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

}  // namespace
}  // namespace velmora::updates
