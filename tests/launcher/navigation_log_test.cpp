// What velmora.log keeps of a refused navigation: never a path, query,
// fragment or user name.
#include "launcher/navigation_log.h"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

TEST(NavigationLogTest, SchemeHostAndPortOnly) {
    const struct {
        const char* url;
        const char* line;
    } cases[] = {
        {"https://example.com/account?token=s3cret#x", "navigation refused: https://example.com"},
        {"http://user:pw@127.0.0.1:5123/a/b?q=1", "navigation refused: http://127.0.0.1:5123"},
        {"http://127.0.0.1:80/x", "navigation refused: http://127.0.0.1"},
        {"javascript:alert(document.cookie)", "navigation refused: javascript:"},
        {"data:text/html,<b>secret</b>", "navigation refused: data:"},
        {"file:///home/ann/notes.txt?x", "navigation refused: file://"},
        {"http://exa mple.com/?q=secret", "navigation refused: an address that does not parse"},
    };
    // Streaming the address names the failing case.
    for (const auto& c : cases) EXPECT_EQ(refused_navigation_log_line(c.url), c.line) << c.url;
}

}  // namespace
}  // namespace velmora::launcher
