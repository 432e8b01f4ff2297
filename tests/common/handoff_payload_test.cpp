/*
 * Checks the payload a running instance receives when another start hands over its working folder
 * and arguments. Building joins the folder and each argument with NUL bytes; decoding takes a form
 * tag, the data pointer and its size, and returns the folder and arguments, or nothing for an
 * unknown tag. In the bar form, bars separate arguments and the first NUL ends the text; in the
 * NUL form, bars are plain text. Ill-formed UTF-8 comes back with U+FFFD in its place.
 */
#include "common/handoff_payload.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::string_literals;

std::optional<Handoff> decode(std::uint64_t dw, const std::string& bytes) {
    // The byte count is the string's size, not a C string length, so the NULs inside the ""s
    // literals reach the decoder.
    return decode_handoff_payload(dw, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// No NUL follows the last item, so an empty final argument shows only as a trailing NUL, and no
// arguments at all leave the folder alone.
TEST(HandoffPayload, BuildsNulSeparatedFormWithoutTrailingNul) {
    EXPECT_EQ(build_handoff_payload("C:\\Work", {"C:\\velmora.exe", "--x", "a b"}),
              "C:\\Work\0C:\\velmora.exe\0--x\0a b"s);
    EXPECT_EQ(build_handoff_payload("", {"prog"}), "\0prog"s);
    EXPECT_EQ(build_handoff_payload("/w", {}), "/w");
    EXPECT_EQ(build_handoff_payload("/w", {"prog", ""}), "/w\0prog\0"s);
}

struct DecodeCase {
    const char* name;
    std::uint64_t dw_data;
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
};

class HandoffDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(HandoffDecode, YieldsFolderAndArguments) {
    const auto& c = GetParam();
    auto handoff = decode(c.dw_data, c.bytes);
    ASSERT_TRUE(handoff.has_value());
    EXPECT_EQ(handoff->cwd, c.cwd);
    EXPECT_EQ(handoff->args, c.args);
}

// The lambda names each instance after its case, so the names must stay unique and usable as test
// names.
INSTANTIATE_TEST_SUITE_P(
    Forms, HandoffDecode,
    testing::Values(
        DecodeCase{"BarInsideArgumentStaysOneArgument", 0x607, "/w\0/bin/velmora\0a|b\0c"s, "/w", {"/bin/velmora", "a|b", "c"}},
        DecodeCase{"EmptyArgumentKeptInPlace", 0x607, "/w\0prog\0\0last"s, "/w", {"prog", "", "last"}},
        DecodeCase{"TrailingEmptyArgumentKept", 0x607, "/w\0prog\0"s, "/w", {"prog", ""}},
        DecodeCase{"ProgramPathFirst", 0x607, "C:\\Work\0C:\\velmora.exe\0--x\0a b"s, "C:\\Work", {"C:\\velmora.exe", "--x", "a b"}},
        DecodeCase{"EmptyWorkingFolder", 0x607, "\0prog"s, "", {"prog"}},
        DecodeCase{"EmptyPayload", 0x607, "", "", {}},
        DecodeCase{"NoSeparatorIsAllFolder", 0x607, "/only/folder", "/only/folder", {}},
        DecodeCase{"NulFormKeepsBars", 0x607, "a|b", "a|b", {}},
        DecodeCase{"BarFormCutAtFirstNul", 0x606, "C:\\w|a|b\0junk|more\0"s, "C:\\w", {"a", "b"}},
        DecodeCase{"BarFormWithoutNulTakesAll", 0x606, "C:\\w|a||b", "C:\\w", {"a", "", "b"}},
        DecodeCase{"BarFormEmpty", 0x606, "", "", {}},
        DecodeCase{"BarFormStartingWithNul", 0x606, "\0a|b"s, "", {}},
        DecodeCase{"InvalidUtf8Replaced", 0x607, "/w\xFF\0a\xC3\0\xE2\x82"s, "/w\xEF\xBF\xBD", {"a\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
        DecodeCase{"ValidMultibyteKept", 0x607, "/\xC3\xA4\0\xF0\x9F\x98\x80"s, "/\xC3\xA4", {"\xF0\x9F\x98\x80"}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(HandoffPayload, NullDataIsEmptyPayloadInBothForms) {
    for (std::uint64_t dw : {kHandoffNulSeparated, kHandoffBarSeparated}) {
        auto handoff = decode_handoff_payload(dw, nullptr, 0);
        ASSERT_TRUE(handoff.has_value());
        EXPECT_EQ(handoff->cwd, "");
        EXPECT_TRUE(handoff->args.empty());
        // A null pointer with a size (cbData set, lpData null) is still empty.
        handoff = decode_handoff_payload(dw, nullptr, 16);
        ASSERT_TRUE(handoff.has_value());
        EXPECT_EQ(handoff->cwd, "");
        EXPECT_TRUE(handoff->args.empty());
    }
}

TEST(HandoffPayload, OtherFormsAreIgnored) {
    // 0x100000607 matches an accepted tag only in its low 32 bits and is still refused, so the
    // whole 64-bit value is compared.
    for (std::uint64_t dw : {0ULL, 0x605ULL, 0x608ULL, 0x100000607ULL, ~0ULL}) {
        EXPECT_FALSE(decode(dw, "/w\0prog"s).has_value()) << dw;
    }
}

// The arguments include a bar, an empty string, a space and a two-byte character, and each must
// come back unchanged through the NUL form.
TEST(HandoffPayload, RoundTripsThroughBuildAndDecode) {
    std::vector<std::string> args{"/usr/bin/velmora", "--vl-dir", "/srv/a|b", "", "sp ace", "\xC3\xA9"};
    std::string payload = build_handoff_payload("/home/u", args);
    auto handoff = decode(kHandoffNulSeparated, payload);
    ASSERT_TRUE(handoff.has_value());
    EXPECT_EQ(handoff->cwd, "/home/u");
    EXPECT_EQ(handoff->args, args);
}

TEST(HandoffPayload, SurrogatesFromUtf16ArriveAsReplacement) {
    // A folder and an argument with unpaired surrogates, converted the way
    // the sender converts them, arrive with U+FFFD in their place.
    std::string cwd = utf8_from_utf16(std::u16string{u'C', u':', char16_t(0xDC01)});
    std::string arg = utf8_from_utf16(std::u16string{char16_t(0xD801), u'z'});
    auto handoff = decode(kHandoffNulSeparated, build_handoff_payload(cwd, {"prog", arg}));
    ASSERT_TRUE(handoff.has_value());
    EXPECT_EQ(handoff->cwd, "C:\xEF\xBF\xBD");
    EXPECT_EQ(handoff->args, (std::vector<std::string>{"prog", "\xEF\xBF\xBDz"}));
}

}  // namespace
}  // namespace velmora
