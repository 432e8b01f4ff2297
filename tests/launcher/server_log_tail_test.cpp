/*
 * Checks the log tail helpers. last_lines keeps the final lines of a text within a line count and
 * a byte limit, joined by single breaks with no trailing one. log_tail_since applies it only to
 * what a file gained past an offset that log_size_now recorded earlier.
 */
#include "launcher/server_log_tail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/temp_folder.h"

namespace {

using namespace velmora::launcher;

// Builds "line N\n" for each N; expected values drop its final break because last_lines ends
// without one.
std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(ServerLogTail, KeepsTheLastLinesWithinTheByteLimit) {
    const std::string long_line(300, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::size_t lines, bytes;
        std::string expected;
    };
    // A text of only breaks gives nothing, and CR LF counts as one break. When the byte limit
    // cuts, the cut moves to the next line start if one remains, else it keeps the raw last bytes,
    // never mid UTF-8: six bytes of two-byte letters at a limit of 5 keep 4.
    const Case cases[] = {
        {"empty", "", 20, 4096, ""},
        {"only line breaks", "\n\r\n\n", 20, 4096, ""},
        {"fewer lines than the limit", "a\nb\n", 20, 4096, "a\nb"},
        {"no final line break", "a\nb", 20, 4096, "a\nb"},
        {"CR LF is one break", "a\r\nb\r\n", 20, 4096, "a\nb"},
        {"the last twenty", numbered(1, 30), 20, 4096, numbered(11, 30).substr(0, numbered(11, 30).size() - 1)},
        {"exactly twenty", numbered(1, 20), 20, 4096, numbered(1, 20).substr(0, numbered(1, 20).size() - 1)},
        {"bytes cut at the next line within reach", "first " + long_line + "\nsecond\nthird\n", 20, 20,
         "second\nthird"},
        {"bytes cut inside one long line", "x\n" + std::string(50, 'y'), 20, 10, std::string(10, 'y')},
        {"never inside a UTF-8 sequence", "\xC3\xA9\xC3\xA9\xC3\xA9", 20, 5, "\xC3\xA9\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(last_lines(c.text, c.lines, c.bytes), c.expected);
    }
}

TEST(ServerLogTail, AtMost4KBOfTheLastTwentyLines) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += std::string(400, static_cast<char>('a' + i % 26)) + "\n";
    const std::string tail = last_lines(text);
    EXPECT_LE(tail.size(), kLogTailBytes);
    EXPECT_EQ(tail.back(), static_cast<char>('a' + 29 % 26));
    EXPECT_EQ(tail.front(), static_cast<char>('a' + (29 - tail.size() / 401) % 26));
}

TEST(ServerLogTail, ReadsOnlyWhatThisStartWrote) {
    velmora::testing_support::TempFolder folder;
    const auto log = folder.path() / "server.log";
    EXPECT_EQ(log_size_now(log), 0u);
    EXPECT_EQ(log_tail_since(log, 0), "");
    { std::ofstream(log, std::ios::binary) << "earlier start\n"; }
    // The 14 bytes of an earlier start lie before this offset, so the tail ignores them.
    const auto start = log_size_now(log);
    EXPECT_EQ(start, 14u);
    EXPECT_EQ(log_tail_since(log, start), "");
    { std::ofstream(log, std::ios::binary | std::ios::app) << numbered(1, 500); }
    EXPECT_EQ(log_tail_since(log, start), numbered(481, 500).substr(0, numbered(481, 500).size() - 1));
    { std::ofstream(log, std::ios::binary) << "replaced\n"; }  // shorter than where this start began
    EXPECT_EQ(log_tail_since(log, start), "replaced");
}

}  // namespace
