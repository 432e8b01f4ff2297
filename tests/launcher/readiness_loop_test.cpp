// The readiness loop on a fake clock: sleeping advances the clock, and each
// question is scripted per pass.
#include "launcher/readiness_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::launcher {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

// Runs wait_until_ready without real time: the clock moves only when the loop sleeps or a probe
// costs time. Each scripted answer is keyed by the number of sleeps so far, so pass 1 is the state
// after the first 250 ms sleep.
struct FakeServer {
    Clock::time_point start = Clock::time_point{} + hours(1);
    Clock::time_point now = start;
    int passes = 0;
    std::vector<milliseconds> probe_times;  // since start
    std::function<std::optional<std::string>(int pass)> exit_status = [](int) { return std::nullopt; };
    std::function<std::optional<std::string>(int pass)> url = [](int) { return std::nullopt; };
    std::function<bool(int pass)> answers = [](int) { return false; };
    milliseconds probe_cost{0};  // how long each probe takes

    // The lambdas capture this, so the returned steps must not outlive the FakeServer; each test
    // passes f.steps() straight into the call.
    ReadinessSteps steps() {
        ReadinessSteps s;
        s.now = [this] { return now; };
        s.sleep = [this](milliseconds d) {
            now += d;
            ++passes;
        };
        s.child_exit_status = [this] { return exit_status(passes); };
        s.runtime_url = [this] { return url(passes); };
        // Records the probe's start relative to start before adding probe_cost, so probe_times
        // mark where each probe begins, not where it ends.
        s.answers = [this](const std::string&) {
            probe_times.push_back(duration_cast<milliseconds>(now - start));
            now += probe_cost;
            return answers(passes);
        };
        return s;
    }
};

// Checked only as the text after "Details: " in the failure messages below.
const std::string kLog = "/home/u/.local/share/com.tarrowind.velmora/server.log";

TEST(ReadinessLoopTest, FirstProbeAfter250msAndReadyOnTheFirst200) {
    FakeServer f;
    f.url = [](int) { return std::optional<std::string>("http://127.0.0.1:5123/"); };
    // Only pass 3 answers, so the probes at 250 and 500 ms fail and the one at 750 ms returns the
    // url.
    f.answers = [](int pass) { return pass == 3; };
    auto r = wait_until_ready(f.start, f.steps(), kLog);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(*r, "http://127.0.0.1:5123/");
    EXPECT_EQ(f.probe_times, (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(750)}));
}

TEST(ReadinessLoopTest, NoProbeWithoutAUrl) {
    FakeServer f;
    // The url first appears after four 250 ms sleeps; passes 1 to 3 have no url and must not
    // probe, so the single probe lands at 1000 ms.
    f.url = [](int pass) { return pass < 4 ? std::nullopt : std::optional<std::string>("http://127.0.0.1:1/"); };
    f.answers = [](int) { return true; };
    auto r = wait_until_ready(f.start, f.steps(), kLog);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(f.probe_times, (std::vector<milliseconds>{milliseconds(1000)}));
}

TEST(ReadinessLoopTest, ChildEndedIsReportedBeforeAnyProbe) {
    FakeServer f;
    // The exit status shows on pass 1 while a url and a yes answer are also there: the loop checks
    // the child first and stops after one sleep, 250 ms in.
    f.exit_status = [](int pass) { return pass == 1 ? std::optional<std::string>("exit code: 1") : std::nullopt; };
    f.url = [](int) { return std::optional<std::string>("http://127.0.0.1:5123/"); };
    f.answers = [](int) { return true; };
    auto r = wait_until_ready(f.start, f.steps(), kLog);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "The Velmora server stopped right away (exit code: 1). Details: " + kLog);
    EXPECT_TRUE(f.probe_times.empty());
    EXPECT_EQ(f.now - f.start, milliseconds(250));
}

// Nothing answers, so only the time limit ends the loop. Elapsed time is cut to whole seconds, so
// 24.75 s still counts as 24.
TEST(ReadinessLoopTest, GivesUpOnceWholeSecondsReach25) {
    FakeServer f;
    f.url = [](int) { return std::optional<std::string>("http://127.0.0.1:5123/"); };
    auto r = wait_until_ready(f.start, f.steps(), kLog);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "The Velmora server did not answer within 25 seconds. Details: " + kLog);
    // Passes at 0.25 s .. 25.0 s: the check at 24.75 s lets one more pass run.
    EXPECT_EQ(f.probe_times.size(), 100u);
    EXPECT_EQ(f.probe_times.back(), milliseconds(25000));
    EXPECT_EQ(f.now - f.start, milliseconds(25000));
}

TEST(ReadinessLoopTest, APassBegunJustBeforeTheEndStillCompletes) {
    FakeServer f;
    // 24 990 ms have passed before the loop starts, which still counts as 24 whole seconds. One
    // pass runs, sleeps to 25 240 ms, and its probe succeeds.
    f.start = f.now - milliseconds(24990);  // e.g. the start took long
    f.url = [](int) { return std::optional<std::string>("http://127.0.0.1:5123/"); };
    f.answers = [](int pass) { return pass == 1; };
    auto r = wait_until_ready(f.start, f.steps(), kLog);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(f.probe_times, (std::vector<milliseconds>{milliseconds(25240)}));
}

TEST(ReadinessLoopTest, SlowProbesCountTowardsTheLimit) {
    FakeServer f;
    f.probe_cost = milliseconds(1300);  // connect and read time-outs
    f.url = [](int) { return std::optional<std::string>("http://127.0.0.1:5123/"); };
    // Probe k starts at 1550k − 1300 ms. After the 16th probe the clock reads 24 800 ms, still 24
    // whole seconds, so the 17th probes at 25 050 ms. The 26 350 ms after it ends the loop.
    auto r = wait_until_ready(f.start, f.steps(), kLog);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(f.probe_times.size(), 17u);  // a pass every 1.55 s; the 17th begins at 24.8 s
}

TEST(ReadinessLoopTest, LoopbackPortOfUrl) {
    struct PortCase {
        const char* url;
        std::optional<std::uint16_t> port;
    };
    const PortCase cases[] = {
        {"http://127.0.0.1:5123/", 5123},
        {"http://127.0.0.1:5123", 5123},
        {"http://127.0.0.1:65535/x", 65535},
        {"http://127.0.0.1:0/", 0},
        {"http://127.0.0.1:007/", 7},
        {"http://127.0.0.1:65536/", std::nullopt},
        {"http://127.0.0.1:99999999999999999999/", std::nullopt},
        {"http://127.0.0.1/", std::nullopt},
        {"http://127.0.0.1:/", std::nullopt},
        {"http://localhost:5123/", std::nullopt},
        // Only the url's own host and port count: the guard reads the url the
        // same way, so any other reading lets a different page through.
        {"http://x/?next=127.0.0.1:80", std::nullopt},
        {"http://x/?next=http://127.0.0.1:5123/", std::nullopt},
        {"http://127.0.0.1.evil.example:5123/", std::nullopt},
        {"http://user@127.0.0.1:5123/", 5123},
        {"http://evil.example/#127.0.0.1:5123", std::nullopt},
        {"https://127.0.0.1:5123/", std::nullopt},
        {"http://127.0.0.1:80/", std::nullopt},  // the default port is never spelled
        {"http://127.0.0.1:12ab/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(loopback_port_of(c.url), c.port);
    }
}

}  // namespace
}  // namespace velmora::launcher
