/*
 * Tests ask_server_to_stop against a server simulated on a fake clock. FakeServer hands out
 * StopSteps callbacks that read the fake time, record each input close and stop request with its
 * millisecond timestamp, report whether the server has ended, and advance the clock on each wait,
 * so no real time passes. With a 5000 ms grace the cases check the escalation: input is closed at
 * once, a stop request follows at 2500 ms, and the call gives up only after the whole grace. A
 * second test pins the default grace, the name of its variable and the log texts.
 */
#include "launcher/server_stop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::launcher {
namespace {
using namespace std::chrono_literals;

// A server on a fake clock: it ends so long after its input closes, or after
// the stop request, or never; every step is written down with its time.
struct FakeServer {
    // An empty optional means the server never ends in that way.
    std::optional<std::chrono::milliseconds> ends_after_input, ends_after_request;
    std::chrono::steady_clock::time_point clock{};
    std::optional<std::chrono::steady_clock::time_point> input_closed, requested;
    std::vector<std::string> steps;

    // The fake time in whole milliseconds since the clock's zero, as written in the step texts.
    long long at() const { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count(); }

    StopSteps stop_steps() {
        StopSteps s;
        s.now = [this] { return clock; };
        s.close_input = [this] {
            input_closed = clock;
            steps.push_back("close input at " + std::to_string(at()));
        };
        s.request_stop = [this] {
            requested = clock;
            steps.push_back("request stop at " + std::to_string(at()));
        };
        // Either way of ending needs its event to have happened, a delay to be set and that delay
        // to have passed on the fake clock.
        s.has_ended = [this] {
            return (input_closed && ends_after_input && clock >= *input_closed + *ends_after_input) ||
                   (requested && ends_after_request && clock >= *requested + *ends_after_request);
        };
        // Each wait must be positive and at most 50 ms, so the polling cannot jump far past the
        // moment the server ends.
        s.wait = [this](std::chrono::milliseconds d) {
            EXPECT_GT(d.count(), 0);
            EXPECT_LE(d, 50ms) << "the server is looked at often";
            clock += d;
        };
        return s;
    }
};

TEST(ServerStop, AsksAtOnceThenFirmerAfterHalfTheGraceAndGivesUpAfterAllOfIt) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> after_input, after_request;
        StopOutcome outcome;
        std::vector<std::string> steps;
        // The latest fake time allowed at return: a server ending 300 ms after its input closes
        // must be noticed by 320 ms.
        long long done_by_ms;
    } cases[] = {
        {"saves and ends when its input closes", 300ms, std::nullopt, StopOutcome::ended_when_input_closed,
         {"close input at 0"}, 320},
        {"ends only on the signal", std::nullopt, 10ms, StopOutcome::ended_when_signalled,
         {"close input at 0", "request stop at 2500"}, 2530},
        {"ignores both", std::nullopt, std::nullopt, StopOutcome::not_ended,
         {"close input at 0", "request stop at 2500"}, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.ends_after_input = c.after_input;
        server.ends_after_request = c.after_request;
        EXPECT_EQ(ask_server_to_stop(server.stop_steps(), 5000ms), c.outcome);
        EXPECT_EQ(server.steps, c.steps);
        EXPECT_LE(server.at(), c.done_by_ms);
        // A server that never ends must not be given up on before the full grace.
        if (c.outcome == StopOutcome::not_ended) {
            EXPECT_GE(server.at(), 5000);
        }
    }
}

TEST(ServerStop, TheDefaultGraceIsFiveSecondsAndTheLogSaysWhichWayItEnded) {
    EXPECT_EQ(kStopGrace, 5000ms);
    EXPECT_STREQ(kStopGraceVariable, "VL_STOP_GRACE_MS");
    // The text depends on the outcome: the signal name appears only for a signalled end, the
    // status only when the server ended, and the failure text gives the grace in milliseconds.
    EXPECT_EQ(stop_outcome_text(StopOutcome::ended_when_input_closed, "SIGTERM", "exit code: 0"),
              "server ended when asked: its input closed (exit code: 0)");
    EXPECT_EQ(stop_outcome_text(StopOutcome::ended_when_signalled, "CTRL_BREAK", "exit code: 0xc000013a"),
              "server ended after CTRL_BREAK (exit code: 0xc000013a)");
    EXPECT_EQ(stop_outcome_text(StopOutcome::not_ended, "SIGTERM", ""),
              "server did not end within 5000 ms of being asked: its tree is ended by force");
}

}  // namespace
}  // namespace velmora::launcher
