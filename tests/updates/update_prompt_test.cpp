#include "updates/update_prompt.h"

#include <gtest/gtest.h>

namespace velmora::updates {
namespace {

TEST(UpdatePrompt, ShortAndLongForms) {
    struct Case { const char* new_version; std::optional<std::string> notes; std::string message; };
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
    for (const Case& c : cases)
        EXPECT_EQ(compose_prompt_message(c.new_version, "0.2.0", c.notes), c.message)
            << (c.notes ? '"' + *c.notes + '"' : "no notes");
}

TEST(UpdatePrompt, NewVersionFirstCurrentSecond) {
    EXPECT_EQ(compose_prompt_message("0.2.0", "1.3.0", std::nullopt), "Velmora 0.2.0 is available (you have 1.3.0).");
}

}  // namespace
}  // namespace velmora::updates
