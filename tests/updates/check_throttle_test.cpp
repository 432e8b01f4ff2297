/*
 * Tests the stored record of the last update check: its text form, the twenty-hour rule that
 * decides whether a new check is due, and the record file kept in a data folder. The parse, format
 * and due tests work on strings and numbers only. The file tests give each test a fresh folder and
 * go through read_check_record, write_check_record and the update_check_due_in and
 * record_update_check_in wrappers. Across all of them, a record that cannot be read counts as 0,
 * meaning never checked.
 */
#include "updates/check_throttle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>

namespace velmora::updates {
namespace {

namespace fs = std::filesystem;

// Accepted here are white space on both sides (ASCII and the Unicode spaces listed), a single
// leading plus, leading zeros, and values up to the uint64 maximum. Any other text reads as 0.
// Because 0 means never checked, a damaged record leads to a check being due rather than holding
// checks back.
TEST(CheckRecord, ReadsTolerantly) {
    struct Case { std::string bytes; std::uint64_t value; };
    const Case cases[] = {
        {"1700000000", 1700000000},
        {"  1700000000  \r\n", 1700000000},
        {"+1700000000\r\n", 1700000000},
        {"\t\v\f1700000000\n", 1700000000},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        // Unicode white space beyond ASCII: NEL, no-break space, ideographic
        // space, line separator, en quad.
        {"\xC2\x85" "42" "\xC2\xA0", 42},
        {"\xE3\x80\x80" "42" "\xE2\x80\xA8", 42},
        {"\xE2\x80\x80" "+42", 42},
        // Everything else counts as never checked.
        {"", 0},
        {" \r\n", 0},
        {"+", 0},
        {"-", 0},
        {"++1", 0},
        {"+ 1", 0},
        {"-1700000000", 0},
        {"1700000000a", 0},
        {"1 700000000", 0},
        {"0x10", 0},
        {"1.5", 0},
        {"18446744073709551616", 0},
        {"99999999999999999999999", 0},
        {"\xEF\xBC\x91\xEF\xBC\x92", 0},       // full-width digits
        {"\xE2\x80\x8B" "42", 0},              // zero-width space is not white space
        {"1700000000\xFF", 0},                 // not UTF-8
        {"\xC0\xA0" "42", 0},                  // overlong encoding of a space
        {std::string("42\0", 3), 0},           // NUL is not white space
    };
    // The bytes are printed between quotes so that leading and trailing white space shows in a
    // failure message.
    for (const Case& c : cases) EXPECT_EQ(parse_check_record(c.bytes), c.value) << '"' << c.bytes << '"';
}

TEST(CheckRecord, WritesPlainDigits) {
    EXPECT_EQ(format_check_record(0), "0");
    EXPECT_EQ(format_check_record(7), "7");
    EXPECT_EQ(format_check_record(1700000000), "1700000000");
    EXPECT_EQ(format_check_record(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // The round trip must give back each value, 0 and the maximum included.
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1700000000},
                            std::numeric_limits<std::uint64_t>::max()})
        EXPECT_EQ(parse_check_record(format_check_record(v)), v);
}

// 72000 seconds is twenty hours, and a check is due once now minus last reaches it. For example,
// last = n - 72000 gives exactly 72000 and is due, while n - 71999 is not. A plain unsigned now -
// last on the future cases would wrap to a huge value and report due. The maximum case also shows
// that last + 72000 must not wrap.
TEST(CheckDue, TwentyHoursSinceTheRecordedCheck) {
    struct Case { std::uint64_t last; std::uint64_t now; bool due; };
    const std::uint64_t n = 1700000000;
    const Case cases[] = {
        {n - 72000, n, true},
        {n - 71999, n, false},
        {n - 72001, n, true},
        {n, n, false},
        {0, n, true},        // never checked
        {0, 72000, true},
        {0, 71999, false},
        // A recorded time in the future holds checks back until the clock has
        // passed it by the whole interval.
        {n + 10, n, false},
        {n + 10, n + 10 + 71999, false},
        {n + 10, n + 10 + 72000, true},
        {std::numeric_limits<std::uint64_t>::max(), n, false},
    };
    for (const Case& c : cases) EXPECT_EQ(check_due(c.last, c.now), c.due) << c.last << " -> " << c.now;
}

// Each test gets its own empty folder with a random name, removed in TearDown. The record lives in
// that folder under the name last-update-check.
class CheckRecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("vl-throttle-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file_bytes() const {
        std::ifstream in(dir / "last-update-check", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // This replaces the record file with exactly the given bytes.
    void put(const std::string& bytes) const {
        std::ofstream(dir / "last-update-check", std::ios::binary) << bytes;
    }

    fs::path dir;
};

TEST_F(CheckRecordFile, MissingFileMeansNeverChecked) {
    EXPECT_EQ(read_check_record(dir), 0u);
    EXPECT_TRUE(update_check_due_in(dir, 1700000000));
}

// The longer old contents must be replaced whole. Written in place without truncating, "5" would
// leave the old trailing bytes behind it.
TEST_F(CheckRecordFile, WritesTheWholeFileWithoutLineEnd) {
    put("   18446744073709551615 junk\r\n");
    ASSERT_TRUE(write_check_record(dir, 1700000000).ok());
    EXPECT_EQ(file_bytes(), "1700000000");
    EXPECT_EQ(read_check_record(dir), 1700000000u);
    ASSERT_TRUE(write_check_record(dir, 5).ok());
    EXPECT_EQ(file_bytes(), "5");
}

// These bytes stand for a record written by another program, with spaces and CRLF. The record then
// reads as 1700000000, so 71999 seconds later a check is not due and 72000 seconds later it is.
// With a trailing x the record is unreadable, reads as 0, and is due one second later.
TEST_F(CheckRecordFile, ReadsWhatOthersWrote) {
    put(" 1700000000 \r\n");
    EXPECT_EQ(read_check_record(dir), 1700000000u);
    EXPECT_FALSE(update_check_due_in(dir, 1700000000 + 71999));
    EXPECT_TRUE(update_check_due_in(dir, 1700000000 + 72000));
    put("1700000000x");
    EXPECT_TRUE(update_check_due_in(dir, 1700000000 + 1));
}

// Writing into a folder that does not exist fails instead of creating the folder.
TEST_F(CheckRecordFile, DoesNotCreateTheDataFolder) {
    const fs::path missing = dir / "not-there";
    EXPECT_FALSE(write_check_record(missing, 1).ok());
    record_update_check_in(missing, 1);  // the failure is swallowed
    EXPECT_FALSE(fs::exists(missing));
}

// A failed folder Result means no check is due, and nothing is written; dir stays empty. A clock
// given as nullopt is never due, and the record then stores 0.
TEST_F(CheckRecordFile, UnresolvableFolderOrClockMeansNoCheckAndNoRecord) {
    const Result<fs::path> unresolved = fail("Could not determine the local data folder.");
    EXPECT_FALSE(update_check_due_in(unresolved, 1700000000));
    record_update_check_in(unresolved, 1700000000);
    EXPECT_TRUE(fs::is_empty(dir));
    // A clock before the epoch: never due, and the record says 0.
    EXPECT_FALSE(update_check_due_in(dir, std::nullopt));
    record_update_check_in(dir, std::nullopt);
    EXPECT_EQ(file_bytes(), "0");
}

// The written time must lie between readings of the clock taken before and after, and right after
// recording, no check is due.
TEST_F(CheckRecordFile, RecordsTheCurrentTime) {
    const auto before = unix_now();
    ASSERT_TRUE(before.has_value());
    record_update_check_in(dir, unix_now());
    const std::uint64_t written = read_check_record(dir);
    EXPECT_GE(written, *before);
    EXPECT_LE(written, *unix_now());
    EXPECT_FALSE(update_check_due_in(dir, unix_now()));
}

}  // namespace
}  // namespace velmora::updates
