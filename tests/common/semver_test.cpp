#include "common/semver.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SemVer, ParsesAndPrintsCanonically) {
    const char* valid[] = {"0.2.0", "1.2.3-alpha.1+build.7", "1.0.0-0.3.7", "1.0.0+001", "10.20.30-x-y-z.--",
                           "18446744073709551615.0.0"};
    for (const char* v : valid) {
        auto r = parse_semver(v);
        ASSERT_TRUE(r.ok()) << v;
        EXPECT_EQ(r->to_string(), v);
    }
    const char* invalid[] = {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-01", "1.2.3-", "1.2.3+",
                             "1.2.3-a..b", "v1.2.3", "1.2.3 ", " 1.2.3", "1.2.3-a_b", "18446744073709551616.0.0",
                             "1.-2.3", "+1.2.3"};
    for (const char* v : invalid) EXPECT_FALSE(parse_semver(v).ok()) << v;
}

TEST(SemVer, StripsOnlyLowerCaseV) {
    EXPECT_EQ(strip_v_prefix("vv1.2.3"), "1.2.3");
    EXPECT_EQ(strip_v_prefix("V1.2.3"), "V1.2.3");
    EXPECT_EQ(strip_v_prefix("vvv"), "");
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
    // Each entry ranks strictly below the next.
    const char* ascending[] = {"1.0.0-0", "1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1",
                               "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+a", "1.0.1-beta.1", "1.0.1", "1.1.0", "2.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_TRUE(compare_versions(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_versions(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    auto plain = parse_semver("1.0.0"), built = parse_semver("1.0.0+7");
    EXPECT_TRUE(compare_precedence(*plain, *built) == 0);
    EXPECT_FALSE(identical(*plain, *built));
}

}  // namespace
}  // namespace velmora
