/*
 * Checks compose_prompt_message. It builds "Velmora NEW is available (you have CURRENT).", and
 * when the notes hold visible text it appends a blank line and the notes, trimmed at both ends and
 * capped in length and line count.
 */
#include "updates/update_prompt.h"

#include <gtest/gtest.h>

namespace velmora::updates {
namespace {

TEST(UpdatePrompt, ShortAndLongForms) {
    struct Case { const char* new_version; std::optional<std::string> notes; std::string message; };
    // Missing, empty or blank-only notes all give the short form. Otherwise, blank space at the
    // ends goes but inner line breaks stay. The last case shows that % and %s are copied literally
    // and that a version with pre-release and build parts is printed as given.
    const Case cases[] = {
        {"1.3.0", std::nullopt, "Velmora 1.3.0 is available (you have 0.2.0)."},
        {"1.3.0", "", "Velmora 1.3.0 is available (you have 0.2.0)."},
        {"1.3.0", " \t\r\n\n  ", "Velmora 1.3.0 is available (you have 0.2.0)."},
        {"1.3.0", "\xE3\x80\x80\xC2\xA0", "Velmora 1.3.0 is available (you have 0.2.0)."},
        {"1.3.0", "Faster start.", "Velmora 1.3.0 is available (you have 0.2.0).\n\nFaster start."},
        {"1.3.0", "\n\n  Faster start.\n- Fixes\n\n", "Velmora 1.3.0 is available (you have 0.2.0).\n\nFaster start.\n- Fixes"},
        // Blank lines inside the notes stay as written.
        {"1.3.0", "One.\n\n\nTwo.\r\n", "Velmora 1.3.0 is available (you have 0.2.0).\n\nOne.\n\n\nTwo."},
        {"2.0.0-beta.1+7", "  100% faster %s  ", "Velmora 2.0.0-beta.1+7 is available (you have 0.2.0).\n\n100% faster %s"},
    };
    // On failure, prints the notes in quotes so blank-only cases can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(compose_prompt_message(c.new_version, "0.2.0", c.notes), c.message)
            << (c.notes ? '"' + *c.notes + '"' : "no notes");
}

// Notes from the unsigned manifest are capped at 4,000 characters and 40
// lines; what is cut ends in "…".
TEST(UpdatePrompt, LongNotesAreCut) {
    const std::string head = "Velmora 1.3.0 is available (you have 0.2.0).\n\n";
    const std::string ellipsis = "\xE2\x80\xA6";
    auto lines = [](int n, const char* ending) {
        std::string text;
        for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + (i < n ? ending : "");
        return text;
    };
    const std::string e_acute = "\xC3\xA9";
    auto repeated = [](const std::string& piece, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += piece;
        return text;
    };
    struct Case {
        std::string name;
        std::string notes;
        std::string shown;
    };
    // The character cap counts UTF-8 characters, and the line cap counts \n, \r\n and \r alike. In
    // the last case, "a" plus 1,000 newlines keeps only 39 newlines, because the 40th line is
    // empty and the separator ending it is cut.
    const Case cases[] = {
        {"4,000 characters", std::string(4000, 'x'), std::string(4000, 'x')},
        {"4,001 characters", std::string(4001, 'x'), std::string(4000, 'x') + ellipsis},
        {"a megabyte", std::string(1 << 20, 'x'), std::string(4000, 'x') + ellipsis},
        // Characters, not bytes: never cut inside one.
        {"4,000 two-byte characters", repeated(e_acute, 4000), repeated(e_acute, 4000)},
        {"4,001 two-byte characters", repeated(e_acute, 4001), repeated(e_acute, 4000) + ellipsis},
        {"40 lines", lines(40, "\n"), lines(40, "\n")},
        {"41 lines", lines(41, "\n"), lines(40, "\n") + ellipsis},
        {"41 CR LF lines", lines(41, "\r\n"), lines(40, "\r\n") + ellipsis},
        {"41 CR lines", lines(41, "\r"), lines(40, "\r") + ellipsis},
        {"1,000 empty lines", "a" + std::string(1000, '\n') + "b", "a" + std::string(39, '\n') + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_TRUE on == rather than EXPECT_EQ, so a failing megabyte case does not print both
        // strings.
        EXPECT_TRUE(compose_prompt_message("1.3.0", "0.2.0", c.notes) == head + c.shown);
    }
}

// No comparison is made: the first argument is always the offered version, even when it is older
// than the current one.
TEST(UpdatePrompt, NewVersionFirstCurrentSecond) {
    EXPECT_EQ(compose_prompt_message("0.2.0", "1.3.0", std::nullopt), "Velmora 0.2.0 is available (you have 1.3.0).");
}

}  // namespace
}  // namespace velmora::updates
