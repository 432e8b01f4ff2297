// velmora.log: lines with a UTC time, one per event, and a size that stays
// bounded however many lines are written.
#include "common/app_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(AppLogTest, UtcTimestamps) {
    using namespace std::chrono;
    const struct {
        std::int64_t unix_ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000 - 1, "2000-02-28T23:59:59.999Z"},
        {951782400000 + 86400000, "2000-03-01T00:00:00.000Z"},  // 2000 is a leap year: 29 February between
        {1797231909042, "2026-12-14T07:05:09.042Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app_log::utc_timestamp(system_clock::time_point(milliseconds(c.unix_ms))), c.text) << c.unix_ms;
}

TEST(AppLogTest, OneLinePerEventAppendedAfterEarlierRuns) {
    testing_support::TempFolder dir;
    const fs::path file = dir.path() / "data folder" / "velmora.log";
    app_log::write("dropped: no file yet");
    app_log::open(file);
    app_log::write("first");
    app_log::open(file);  // a later start of the program
    app_log::write("second\nline\r\tend");
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2u);
    // "YYYY-MM-DDTHH:MM:SS.mmmZ " then the text.
    EXPECT_EQ(lines[0].substr(24), " first");
    EXPECT_EQ(lines[0][10], 'T');
    EXPECT_EQ(lines[0][23], 'Z');
    EXPECT_EQ(lines[1].substr(25), "second line  end");
}

TEST(AppLogTest, SizeStaysBoundedWithOneOlderFile) {
    testing_support::TempFolder dir;
    const fs::path file = dir.path() / "velmora.log";
    const std::uintmax_t limit = 4096;
    app_log::open(file, limit);
    const std::string text(100, 'x');
    for (int i = 0; i < 500; ++i) app_log::write(text + std::to_string(i));
    EXPECT_LE(fs::file_size(file), limit);
    fs::path older = file;
    older += ".1";
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LE(fs::file_size(older), limit);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    // Nothing lost at the seam: the newest line is last in the file, and the
    // older file ends where the current one begins.
    const auto current = lines_of(file);
    const auto previous = lines_of(older);
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(previous.empty());
    EXPECT_TRUE(current.back().ends_with(text + "499"));
    const auto number = [&](const std::string& line) { return std::stoi(line.substr(line.rfind('x') + 1)); };
    EXPECT_EQ(number(previous.back()) + 1, number(current.front()));
    app_log::open(dir.path() / "unused.log");  // later tests must not write here
}

}  // namespace
}  // namespace velmora
