// The Windows process layer with a real node.exe: how the child is started,
// where its output goes, and that its whole tree ends.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "windows/wine_test_support.h"
#include "support/temp_folder.h"

namespace velmora::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wine_test::alive;

class ProcessWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto node = wine_test::node_exe();
        if (!node) GTEST_SKIP() << "VL_TEST_NODE_EXE is not set (scripts/fetch-node-win.sh)";
        node_ = *node;
    }

    // Starts the fixture server with both streams on `log` and waits for
    // its report.
    nlohmann::json start_fixture(std::optional<ChildProcess>& child, const fs::path& home, const fs::path& log,
                                 const char* mode = "") {
        auto out = open_for_append(log);
        EXPECT_TRUE(out.ok());
        auto err = duplicate_file(*out);
        EXPECT_TRUE(err.ok());
        ChildSpec spec;
        spec.program = node_;
        spec.args = {"server.js", "--port", "0"};
        spec.working_folder = wine_test::source_file("tests/platform/windows/fixture_server");
        spec.extra_env = {{"VL_HOME", wine_test::narrow(home.native())}, {"VL_APP", "1"}, {"VL_FIXTURE_MODE", mode},
                          {"VL_STOP_GRACE_MS", "5000"}};
        auto started = spawn_child(spec, *out, *err);
        EXPECT_TRUE(started.ok()) << started.message();
        if (!started) return nullptr;
        child.emplace(std::move(*started));
        // Until it parses (the file can be seen before its content is), or
        // the server has ended without it; either way with what it wrote.
        const fs::path report = home / "runtime.json";
        nlohmann::json info;
        std::optional<ExitStatus> ended;
        const bool reported = wine_test::wait_until(
            [&] {
                info = nlohmann::json::parse(wine_test::read_file(report), nullptr, false);
                if (info.is_object() && info.contains("grandchild")) return true;
                if (auto status = child->try_wait(); status && *status) ended = **status;
                return ended.has_value();
            },
            30s);
        EXPECT_TRUE(reported && !ended) << (ended ? "node.exe ended, " + exit_status_text(*ended) : "no report in 30 s")
                                        << "\nruntime.json: " << wine_test::read_file(report)
                                        << "\nserver.log:\n" << wine_test::read_file(log);
        return info;
    }

    fs::path node_;
    testing_support::TempFolder home_{"vl-process-"};
};

TEST_F(ProcessWindowsTest, StartsNodeInItsFolderWithTheEnvironmentAndBothStreamsInTheLog) {
    const fs::path log = home_.path() / "server.log";
    { std::ofstream(log, std::ios::binary) << "earlier run\n"; }
    // Inherited values of the same names, in another letter case, are replaced.
    SetEnvironmentVariableW(L"vl_app", L"inherited");
    std::optional<ChildProcess> child;
    auto report = start_fixture(child, home_.path(), log);
    SetEnvironmentVariableW(L"vl_app", nullptr);
    ASSERT_TRUE(child);
    ASSERT_TRUE(report.is_object());

    EXPECT_EQ(report["pid"], child->pid());
    EXPECT_EQ(report["argv"], nlohmann::json({report["argv"][0], "--port", "0"}));
    EXPECT_EQ(fs::path(wine_test::widen(report["argv"][0].get<std::string>())).filename(), "server.js");
    EXPECT_TRUE(fs::equivalent(wine_test::widen(report["execPath"].get<std::string>()), node_));
    EXPECT_TRUE(fs::equivalent(wine_test::widen(report["cwd"].get<std::string>()),
                               wine_test::source_file("tests/platform/windows/fixture_server")));
    EXPECT_EQ(report["VL_HOME"], wine_test::narrow(home_.path().native()));
    EXPECT_EQ(report["VL_APP"], "1");
    // A pipe, open and empty: nothing arrives on it until Velmora asks.
    EXPECT_EQ(report["stdin"], "open");

    child->kill_and_wait();
    const std::string text = wine_test::read_file(log);
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u) << text;  // appended, never truncated
    EXPECT_NE(text.find("fixture: stdout line"), std::string::npos) << text;
    EXPECT_NE(text.find("fixture: stderr line"), std::string::npos) << text;
}

TEST_F(ProcessWindowsTest, KillAndWaitEndsTheChildAndTheProcessesItStarted) {
    std::optional<ChildProcess> child;
    auto report = start_fixture(child, home_.path(), home_.path() / "server.log");
    ASSERT_TRUE(child && report.is_object());
    const DWORD server = report["pid"], grandchild = report["grandchild"];
    ASSERT_TRUE(alive(server));
    ASSERT_TRUE(alive(grandchild));

    child->kill_and_wait();
    EXPECT_FALSE(alive(server));
    // The grandchild is in the same job; TerminateJobObject ended it.
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(grandchild); }, 5s));
    child->kill_and_wait();  // safe to repeat
}

// Closing the input is the request to stop: the fixture sees its end, notes
// it and ends by itself, before anything is ended by force.
TEST_F(ProcessWindowsTest, ClosingTheInputAsksTheServerToStopAndItEndsByItself) {
    std::optional<ChildProcess> child;
    auto report = start_fixture(child, home_.path(), home_.path() / "server.log");
    ASSERT_TRUE(child && report.is_object());
    const fs::path stop_log = home_.path() / "stop.log";
    EXPECT_FALSE(fs::exists(stop_log));
    child->close_input();
    std::optional<ExitStatus> status;
    EXPECT_TRUE(wine_test::wait_until(
        [&] {
            auto s = child->try_wait();
            if (s && *s) status = **s;
            return status.has_value();
        },
        30s))
        << "server.log:\n" << wine_test::read_file(home_.path() / "server.log");
    EXPECT_EQ(status ? exit_status_text(*status) : "", "exit code: 0");
    EXPECT_NE(wine_test::read_file(stop_log).find(std::to_string(child->pid()) + " asked to stop"), std::string::npos);
    child->kill_and_wait();
}

TEST_F(ProcessWindowsTest, ExitStatusTexts) {
    struct Case {
        const char* code;
        const char* text;
    } cases[] = {{"0", "exit code: 0"}, {"1", "exit code: 1"}, {"3221225477", "exit code: 0xc0000005"}};
    for (const auto& c : cases) {
        auto out = open_for_append(home_.path() / "exit.log");
        auto err = duplicate_file(*out);
        ChildSpec spec;
        spec.program = node_;
        spec.args = {"-e", std::string("process.exit(") + c.code + ")"};
        auto child = spawn_child(spec, *out, *err);
        ASSERT_TRUE(child.ok()) << child.message();
        std::optional<ExitStatus> status;
        ASSERT_TRUE(wine_test::wait_until(
            [&] {
                auto s = child->try_wait();
                if (s && *s) status = **s;
                return status.has_value();
            },
            30s));
        EXPECT_EQ(exit_status_text(*status), c.text);
    }
}

TEST_F(ProcessWindowsTest, AProgramThatCannotStartGivesTheSystemErrorText) {
    auto out = open_for_append(home_.path() / "missing.log");
    auto err = duplicate_file(*out);
    ChildSpec spec;
    spec.program = home_.path() / "no-such-node.exe";
    auto child = spawn_child(spec, *out, *err);
    ASSERT_FALSE(child.ok());
    const std::string message = child.message();
    EXPECT_EQ(message, system_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_GT(message.size(), std::string(" (os error 2)").size());
    EXPECT_EQ(message.substr(message.size() - 13), " (os error 2)") << message;
}

TEST(SystemErrorText, IsTheSystemMessageWithTheCode) {
    const std::string text = system_error_text(ERROR_ACCESS_DENIED);
    EXPECT_EQ(text.substr(text.size() - 13), " (os error 5)") << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_GT(text.size(), 13u);
}

// A process started outside the program (not in its job), the way a
// runtime.json from an earlier run names one.
class OutsideTree : public ProcessWindowsTest {
protected:
    void start_outside() {
        const fs::path report = home_.path() / "runtime.json";
        outside_ = wine_test::start(node_, L"\"" + node_.native() + L"\" server.js --port 0",
                                    wine_test::source_file("tests/platform/windows/fixture_server"),
                                    {{L"VL_HOME", home_.path().native()}}, home_.path() / "outside.log");
        ASSERT_NE(outside_.pid(), 0u);
        // Until it parses: the file can be seen before its content is.
        nlohmann::json info;
        ASSERT_TRUE(wine_test::wait_until(
            [&] {
                info = nlohmann::json::parse(wine_test::read_file(report), nullptr, false);
                return info.is_object() && info.contains("grandchild");
            },
            30s));
        server_ = info["pid"];
        grandchild_ = info["grandchild"];
        ASSERT_EQ(server_, outside_.pid());
    }
    wine_test::Started outside_;
    DWORD server_ = 0, grandchild_ = 0;
};

TEST_F(OutsideTree, KillProcessTreeEndsTheProcessAndItsDescendants) {
    start_outside();
    kill_process_tree(server_, std::chrono::system_clock::now());
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(server_); }, 5s));
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(grandchild_); }, 5s));
}

TEST_F(OutsideTree, AProcessNewerThanTheRecordSurvives) {
    start_outside();
    const auto started = process_start_time(server_);
    ASSERT_TRUE(started);
    // A record written before the process existed: its pid was reused.
    kill_process_tree(server_, *started - 1s);
    // What it ends it waits for before it returns (the case below).
    EXPECT_TRUE(alive(server_));
    EXPECT_TRUE(alive(grandchild_));
    kill_process_tree(server_, *started + 1s);
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(grandchild_); }, 5s));
}

// Asked of a probe process, which would be ended (taskkill's exit code 1)
// if it acted on itself.
TEST(KillProcessTree, NeverActsOnTheProgramItselfOrTheSystem) {
    const fs::path probe = wine_test::build_file("tests/platform/windows/kill_tree_probe.exe");
    auto started = wine_test::start(probe, L"\"" + probe.native() + L"\"");
    ASSERT_NE(started.pid(), 0u);
    EXPECT_EQ(started.wait(60s), std::optional<DWORD>(0u));
}

}  // namespace
}  // namespace velmora::platform
