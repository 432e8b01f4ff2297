/*
 * Tests check_signed_version, which compares the version named in a signature's trusted comment
 * with the version offered, and signed_version_in, which finds that field. The parameterised table
 * runs each SignedVersionCase through check_signed_version and checks only whether it succeeds.
 * PrintTo and the name generator label each run by the case's name. The cases cover a missing
 * field with and without require_signed_version, exact comparison including prerelease and build
 * metadata, leading lowercase 'v' prefixes, and the rules that pick the field out of a
 * tab-separated comment.
 */
#include "updates/signed_version.h"

#include <gtest/gtest.h>

namespace velmora::updates {
namespace {

// trusted_comment holds tab-separated key:value fields; accepted is the ok() the case expects.
struct SignedVersionCase {
    const char* name;
    const char* trusted_comment;
    const char* offered;
    bool require_signed_version;
    bool accepted;
};

// Gives gtest the case name to print instead of the struct's raw bytes.
void PrintTo(const SignedVersionCase& c, std::ostream* os) { *os << c.name; }

class SignedVersionRule : public ::testing::TestWithParam<SignedVersionCase> {};

TEST_P(SignedVersionRule, Decides) {
    const auto& c = GetParam();
    const auto result = check_signed_version(c.trusted_comment, c.offered, c.require_signed_version);
    // The failure message is appended only when the result failed.
    EXPECT_EQ(result.ok(), c.accepted) << c.name << (result.ok() ? "" : ": " + result.message());
}

// Read together, the rows give the rules: a field starts only at the comment's start or right
// after a tab, and its key is exactly the lowercase "version:". The first such field counts, and
// its rest is compared untrimmed. One or more leading lowercase 'v' on either side are ignored
// ("vv1.2.3" matches "1.2.3"). Text that is not a full version is compared as written, so
// "nightly" matches itself, while "v1.2" against "1.2" and "1.2" against "1.2.0" fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedVersionRule,
    ::testing::Values(
        SignedVersionCase{"no_field_not_required", "timestamp:1700000000\tfile:pkg.exe", "1.2.3", false, true},
        SignedVersionCase{"no_field_required", "timestamp:1700000000\tfile:pkg.exe", "1.2.3", true, false},
        SignedVersionCase{"empty_comment_required", "", "1.2.3", true, false},
        SignedVersionCase{"equal", "timestamp:1\tversion:1.2.3", "1.2.3", true, true},
        SignedVersionCase{"equal_as_only_field", "version:1.2.3", "1.2.3", false, true},
        SignedVersionCase{"other_version", "version:1.2.4", "1.2.3", false, false},
        SignedVersionCase{"build_metadata_missing_in_signature", "version:1.2.3", "1.2.3+build", false, false},
        SignedVersionCase{"build_metadata_differs", "version:1.2.3+7", "1.2.3+8", false, false},
        SignedVersionCase{"build_metadata_equal", "version:1.2.3+7", "1.2.3+7", false, true},
        SignedVersionCase{"prerelease_equal", "version:1.2.3-beta.1", "1.2.3-beta.1", false, true},
        SignedVersionCase{"prerelease_vs_release", "version:1.2.3-beta.1", "1.2.3", false, false},
        SignedVersionCase{"v_prefix_signed", "version:v1.2.3", "1.2.3", false, true},
        SignedVersionCase{"two_v_prefixes_signed", "version:vv1.2.3", "1.2.3", false, true},
        SignedVersionCase{"v_prefix_offered", "version:1.2.3", "v1.2.3", false, true},
        SignedVersionCase{"upper_case_V_is_text", "version:V1.2.3", "1.2.3", false, false},
        SignedVersionCase{"space_after_colon", "version: 1.2.3", "1.2.3", false, false},
        SignedVersionCase{"trailing_space_not_trimmed", "version:1.2.3 ", "1.2.3", false, false},
        SignedVersionCase{"empty_version", "version:", "1.2.3", false, false},
        SignedVersionCase{"unparsable_but_identical_text", "version:nightly", "nightly", false, true},
        SignedVersionCase{"unparsable_texts_compared_in_full", "version:v1.2", "1.2", false, false},
        SignedVersionCase{"two_part_text_equal", "version:1.2", "1.2", false, true},
        SignedVersionCase{"two_part_vs_three_part", "version:1.2", "1.2.0", false, false},
        SignedVersionCase{"first_version_field_counts", "file:x\tversion:1.2.3\tversion:9.9.9", "1.2.3", true, true},
        SignedVersionCase{"later_field_ignored", "file:x\tversion:9.9.9\tversion:1.2.3", "1.2.3", true, false},
        SignedVersionCase{"field_must_begin_with_prefix", "xversion:1.2.3", "1.2.3", true, false},
        SignedVersionCase{"space_is_no_separator", "file:x version:1.2.3", "1.2.3", true, false},
        SignedVersionCase{"leading_space_is_no_field_start", " version:1.2.3", "1.2.3", true, false},
        SignedVersionCase{"upper_case_key_is_no_field", "Version:1.2.3", "1.2.3", true, false},
        SignedVersionCase{"empty_fields_skipped", "\t\tversion:1.2.3\t", "1.2.3", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Returns the rest of the first field that begins with "version:", with its prerelease and build
// parts. An empty field gives an empty string, and when no field matches there is no value at all.
TEST(SignedVersionField, IsTheRestOfTheFirstMatchingField) {
    EXPECT_EQ(signed_version_in("a:1\tversion:2.0.0-rc.1+x\tversion:3"), "2.0.0-rc.1+x");
    EXPECT_EQ(signed_version_in("version:"), "");
    EXPECT_FALSE(signed_version_in("a:1\tb:2").has_value());
}

}  // namespace
}  // namespace velmora::updates
