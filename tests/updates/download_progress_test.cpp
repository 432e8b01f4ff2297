/*
 * Tests the text shown while an update downloads, the throttle that limits how often a new text is
 * shown, and DownloadCancel, which settles exactly once whether the user's cancel or the start of
 * verification came first.
 */
#include "updates/download_progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmora::updates {
namespace {

using namespace std::chrono_literals;

// The percentage is floored: 3'100'000 of 7'400'000 is 41.89 % and shows 41, and 7'399'999 shows
// 99. The MB values divide by 1'000'000 and round half up to one decimal: 49'999 shows 0.0, and
// 50'000 shows 0.1. A zero total reads as 100 %, and an unknown total drops the percentage.
TEST(DownloadProgressText, Table) {
    struct Row {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        const char* text;
    };
    const Row rows[] = {
        {3'100'000, 7'400'000, "Downloading the update: 41 % (3.1 of 7.4 MB)"},
        {3'108'000, 7'400'000, "Downloading the update: 42 % (3.1 of 7.4 MB)"},
        {0, 7'400'000, "Downloading the update: 0 % (0.0 of 7.4 MB)"},
        {7'399'999, 7'400'000, "Downloading the update: 99 % (7.4 of 7.4 MB)"},
        {7'400'000, 7'400'000, "Downloading the update: 100 % (7.4 of 7.4 MB)"},
        {49'999, 1'000'000, "Downloading the update: 4 % (0.0 of 1.0 MB)"},
        {50'000, 1'000'000, "Downloading the update: 5 % (0.1 of 1.0 MB)"},
        {0, 0, "Downloading the update: 100 % (0.0 of 0.0 MB)"},
        // More than announced (a server that lies) never reads above 100 %.
        {9'000'000, 7'400'000, "Downloading the update: 100 % (9.0 of 7.4 MB)"},
        {1234, UINT64_MAX, "Downloading the update: 0 % (0.0 of 18446744073709.6 MB)"},
        {3'100'000, std::nullopt, "Downloading the update: 3.1 MB"},
        {0, std::nullopt, "Downloading the update: 0.0 MB"},
        {1'234'567'890, std::nullopt, "Downloading the update: 1234.6 MB"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(download_progress_text(row.received, row.total), row.text) << row.received;
}

// The first text always shows. A new text waits until a full interval has passed since the last
// one shown. "b" at ten intervals is refused because it equals the text last shown, while "c" at
// the same moment is accepted.
TEST(ProgressThrottle, ANewTextAtMostEveryIntervalAndNeverTheSameTwice) {
    ProgressThrottle throttle;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_TRUE(throttle.due(t0, "a"));
    EXPECT_FALSE(throttle.due(t0 + 10ms, "b"));
    EXPECT_FALSE(throttle.due(t0 + kProgressInterval - 1ms, "b"));
    EXPECT_TRUE(throttle.due(t0 + kProgressInterval, "b"));
    EXPECT_FALSE(throttle.due(t0 + 10 * kProgressInterval, "b"));
    EXPECT_TRUE(throttle.due(t0 + 10 * kProgressInterval, "c"));
}

// Only the first cancel returns true. After a cancel, verification cannot start. After
// verification starts, cancel returns false and cancelled() stays false.
TEST(DownloadCancel, WhicheverComesFirstDecides) {
    DownloadCancel before;
    EXPECT_FALSE(before.cancelled());
    EXPECT_TRUE(before.cancel());
    EXPECT_TRUE(before.cancelled());
    EXPECT_FALSE(before.cancel());
    EXPECT_FALSE(before.start_verifying());
    EXPECT_TRUE(before.cancelled());

    DownloadCancel after;
    EXPECT_TRUE(after.start_verifying());
    EXPECT_FALSE(after.cancel());
    EXPECT_FALSE(after.cancelled());
}

// Each round runs both calls in two threads. Exactly one of them must return true, and cancelled()
// must agree with what cancel returned. Reading the two flags is ordered by the joins.
TEST(DownloadCancel, ExactlyOneSideWinsARace) {
    for (int round = 0; round < 200; ++round) {
        DownloadCancel decision;
        bool cancelled = false, verifying = false;
        std::thread user([&] { cancelled = decision.cancel(); });
        std::thread download([&] { verifying = decision.start_verifying(); });
        user.join();
        download.join();
        EXPECT_NE(cancelled, verifying) << round;
        EXPECT_EQ(decision.cancelled(), cancelled) << round;
    }
}

}  // namespace
}  // namespace velmora::updates
