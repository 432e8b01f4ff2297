#include "common/download_name.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DownloadName, SuggestedNamesBecomeOnePlainFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.csv", "report.csv"},
        {"Quarterly report 2026.pdf", "Quarterly report 2026.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\evil.exe", "evil.exe"},
        {".hidden", "hidden"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"   ", "download"},
        {"dir/", "download"},
        {"  spaced.txt  ", "spaced.txt"},
        {"a\nb\tc.txt", "a_b_c.txt"},
        {"what?.txt", "what_.txt"},
        {"x<y>:\"z\"|*.txt", "x_y___z___.txt"},
        {"résumé.pdf", "résumé.pdf"},
    };
    for (const auto& [suggested, expected] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(safe_download_name(suggested), expected);
    }
}

TEST(DownloadName, NumberedVariantsKeepTheExtension) {
    struct Case {
        const char* name;
        unsigned n;
        const char* expected;
    };
    const Case cases[] = {
        {"report.csv", 0, "report.csv"},
        {"report.csv", 1, "report (1).csv"},
        {"report.csv", 12, "report (12).csv"},
        {"README", 2, "README (2)"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"dotted.name.txt", 1, "dotted.name (1).txt"},
        {".profile", 1, ".profile (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numbered_download_name(c.name, c.n), c.expected);
    }
}

}  // namespace
}  // namespace velmora
