// The watch after readiness, driven by scripted looks at the slot, and the
// rule for the notice's "Start again".
#include "launcher/server_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::launcher {
namespace {

using State = ServerLook::State;

struct ScriptedSlot {
    std::vector<ServerLook> looks;  // the last one repeats
    std::size_t at = 0;
    int sleeps = 0;

    WatchSteps steps() {
        WatchSteps s;
        s.sleep = [this](std::chrono::milliseconds d) {
            // Every pause between looks must be exactly kWatchInterval; counting them shows how
            // many looks came before the last one.
            EXPECT_EQ(d, kWatchInterval);
            ++sleeps;
        };
        // at counts every look, so std::min keeps returning the final entry once the script runs
        // out.
        s.look = [this] { return looks[std::min(at++, looks.size() - 1)]; };
        return s;
    }
};

TEST(ServerWatchTest, HowTheWatchEnds) {
    struct Case {
        const char* name;
        std::vector<ServerLook> looks;
        std::optional<std::string> reported;
        int sleeps;
    };
    // Across the cases the watch sleeps once between consecutive looks, returns the status of a
    // server that ended on its own, and returns nothing once the slot is taken; the first look
    // that is not running decides, so a pending end after a take is never seen.
    const Case cases[] = {
        {"ends on its own after three looks",
         {{State::running, ""}, {State::running, ""}, {State::ended, "signal: 9 (SIGKILL)"}},
         "signal: 9 (SIGKILL)",
         2},
        {"already ended at the first look", {{State::ended, "exit code: 1"}}, "exit code: 1", 0},
        {"taken by stop_server (exit or update): nothing to report",
         {{State::running, ""}, {State::taken, ""}},
         std::nullopt,
         1},
        {"taken first, even with a status pending", {{State::taken, ""}, {State::ended, "exit code: 3"}}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        ScriptedSlot slot{c.looks};
        EXPECT_EQ(watch_until_unasked_end(slot.steps()), c.reported) << c.name;
        EXPECT_EQ(slot.sleeps, c.sleeps) << c.name;
    }
}

TEST(ServerWatchTest, NoticeTextNamesTheStatusAndTheLog) {
    EXPECT_EQ(server_stopped_text("exit code: 0xc0000005", "C:\\Users\\a b\\server.log"),
              "The Velmora server stopped (exit code: 0xc0000005). Details: C:\\Users\\a b\\server.log");
}

// A claim fails when the server has been closed or while an earlier claim is still held; release
// frees it for the next claim.
TEST(ServerWatchTest, OneRestartAtATimeAndNoneAfterStop) {
    RestartClaim claim;
    EXPECT_FALSE(claim.claim(/*server_closed=*/true)) << "after stop_server nothing starts";
    EXPECT_TRUE(claim.claim(false));
    EXPECT_FALSE(claim.claim(false)) << "a second press while the first start runs";
    claim.release();
    EXPECT_TRUE(claim.claim(false)) << "the next end may be restarted again";
    claim.release();
    // Even after a release, a closed server refuses every claim.
    EXPECT_FALSE(claim.claim(true));
}

}  // namespace
}  // namespace velmora::launcher
