/*
 * Checks that suggested download names are reduced to one file name that shows what it is and can
 * be created on Windows, and that the numbered variants used on a clash put the number before the
 * last extension. Both functions take and return plain strings and are checked case by case from
 * tables.
 */
#include "common/download_name.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DownloadName, SuggestedNamesBecomeOnePlainFileName) {
    // Directory parts go, leading dots are dropped, control and invisible format characters become
    // '_', an ill-formed byte becomes U+FFFD, trailing dots and spaces go, and a name left empty
    // becomes "download". Device names match only as the whole part before the first dot, trailing
    // spaces included, so "COM10", "CONSOLE" and "my CON" stay.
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
        // Bidirectional and other invisible format characters, C1 controls
        // and separators: a name must show what it is.
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"a\u2066b\u2069c\u200Ed\u200Fe.txt", "a_b_c_d_e.txt"},
        {"zero\u200Bwidth\uFEFF.txt", "zero_width_.txt"},
        {"soft\u00ADhyphen\u061C.txt", "soft_hyphen_.txt"},
        {"c1\xC2\x85\xC2\x9F.txt", "c1__.txt"},
        {"line\u2028para\u2029.txt", "line_para_.txt"},
        {"tag\U000E0041.txt", "tag_.txt"},
        {"ill\xFF" "formed.txt", "ill\uFFFDformed.txt"},
        // Trailing dots and spaces, which Windows drops.
        {"a.exe.", "a.exe"},
        {"a.exe. . ", "a.exe"},
        {"notes...", "notes"},
        // Device names, with any extension and in any case.
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Prn.tar.gz", "_Prn.tar.gz"},
        {"AUX.", "_AUX"},
        {"nul .log", "_nul .log"},
        {"COM0.bin", "_COM0.bin"},
        {"com9", "_com9"},
        {"LPT1", "_LPT1"},
        {"lpt5.doc", "_lpt5.doc"},
        {"COM\u00B9.txt", "_COM\u00B9.txt"},
        {"COM10.txt", "COM10.txt"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"icon.png", "icon.png"},
        {"my CON.txt", "my CON.txt"},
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
    // The number goes before the last dot, so "archive.tar.gz" gets it inside; a dot at the start
    // is not an extension, and n of 0 returns the name unchanged.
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
