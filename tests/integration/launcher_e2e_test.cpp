// End to end: the real program under a private Xvfb, a real node running a
// fixture server (tests/integration/fixture_server), the window closed the
// way a window manager closes it. The program is its test copy,
// velmora_test_copy: what the start page was told is read from the file
// VL_TEST_SCRIPT_LOG names; what the window loaded is what the fixture
// server records.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/start_page_script.h"
#include "launcher_e2e_support.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace vl_e2e;

const fs::path kVelmora = VL_VELMORA_EXE;
const fs::path kCloseWindow = VL_CLOSE_WINDOW_EXE;
const fs::path kFixtureDir = fs::path(VL_SOURCE_DIR) / "tests" / "integration" / "fixture_server";
const std::string kIdentifier = "com.tarrowind.velmora";

class LauncherE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<PrivateDisplay>(); }
    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
        std::random_device rd;
        token_ = std::to_string(rd()) + std::to_string(rd());
        root_ = fs::temp_directory_path() / ("vl-e2e-" + token_);
        xdg_ = root_ / "data home";  // a data folder path with a space
        data_ = xdg_ / kIdentifier;
        fs::create_directories(root_);
    }
    void TearDown() override {
        if (app_ > 0) {  // a failed test: do not leave the program running
            kill(app_, SIGKILL);
            waitpid(app_, nullptr, 0);
        }
        for (pid_t p : token_processes(token_)) kill(p, SIGKILL);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Starts the program; `wrapper` runs it under another command.
    void launch(const std::string& mode, std::vector<std::string> extra_env = {},
                std::vector<std::string> wrapper = {}, std::vector<std::string> args = {}) {
        std::vector<std::string> env = base_environment();
        env.push_back("DISPLAY=" + display_->name());
        env.push_back("XDG_DATA_HOME=" + xdg_.string());
        // A private runtime folder: no other test's instance can take the
        // hand-off from this one.
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        env.push_back("VL_DIR=" + kFixtureDir.string());
        env.push_back("VL_TEST_SCRIPT_LOG=" + script_log().string());
        env.push_back("VL_TEST_NOTICE_LOG=" + notice_log().string());
        env.push_back("VL_TEST_TRACE_LOG=" + trace_log().string());
        env.push_back("VL_TEST_NOTICE_ACTIONS_LOG=" + notice_actions_log().string());
        env.push_back("VL_TEST_FIND_LOG=" + (root_ / "find.log").string());
        // The desktop's opener (browser, file manager): a stand-in that
        // records each start's arguments.
        fs::create_directories(root_ / "bin");
        std::ofstream(root_ / "bin" / "xdg-open")
            << "#!/bin/sh\nline=\"argc=$#\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
               "printf '%s\\n' \"$line\" >> \"$FIXTURE_OPENER_LOG\"\n";
        fs::permissions(root_ / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + (root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.push_back("FIXTURE_OPENER_LOG=" + opener_log().string());
        env.push_back("FIXTURE_MODE=" + mode);
        env.push_back("FIXTURE_RECORD=" + record_file().string());
        env.push_back("FIXTURE_TOKEN=" + token_);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
        for (auto& e : extra_env) env.push_back(std::move(e));
        std::vector<std::string> argv = std::move(wrapper);
        argv.push_back(kVelmora.string());
        argv.insert(argv.end(), args.begin(), args.end());
        env_ = env;
        app_ = spawn_process(argv, env, root_ / "velmora.out");
        ASSERT_GT(app_, 0);
    }

    // A second start with the environment of the running one: it hands its
    // arguments over and ends; its exit code.
    int start_again_with(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kVelmora.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return wait_exit(spawn_process(argv, env_, root_ / "second.out"), 30s);
    }

    // Asks the window to close and waits for the program's exit status.
    int close_and_wait() {
        std::string window;
        bool found = wait_until(60s, [&] {
            window = find_velmora_window(display_->name());
            return !window.empty();
        });
        EXPECT_TRUE(found) << "no Velmora window";
        if (!found) return -1;
        int closer = run_and_wait({kCloseWindow.string(), window}, {"DISPLAY=" + display_->name()});
        EXPECT_EQ(closer, 0);
        int status = wait_exit(app_, 60s);
        app_ = -1;
        return status;
    }

    // Asks the window to close without waiting for the program.
    void close_window() {
        std::string window;
        ASSERT_TRUE(wait_until(60s, [&] {
            window = find_velmora_window(display_->name());
            return !window.empty();
        })) << "no Velmora window";
        ASSERT_EQ(run_and_wait({kCloseWindow.string(), window}, {"DISPLAY=" + display_->name()}), 0);
    }

    std::vector<json> records() const { return read_json_lines(record_file()); }
    std::vector<json> events(const std::string& name) const {
        return records_where([&](const json& r) { return r.value("event", "") == name; });
    }
    std::vector<json> records_where(const std::function<bool(const json&)>& pred) const {
        std::vector<json> out;
        for (auto& r : records())
            if (pred(r)) out.push_back(r);
        return out;
    }
    bool page_loaded() const {
        return !records_where([](const json& r) { return r.value("path", "") == "/loaded"; }).empty();
    }
    std::vector<std::string> scripts() const { return read_lines(script_log()); }
    fs::path script_log() const { return root_ / "scripts.log"; }
    fs::path notice_log() const { return root_ / "notices.log"; }
    fs::path notice_actions_log() const { return root_ / "notice-actions.log"; }
    fs::path opener_log() const { return root_ / "opener.log"; }
    std::vector<std::string> find_states() const { return read_lines(root_ / "find.log"); }
    // The program's named steps, one a line after a time stamp.
    fs::path trace_log() const { return root_ / "trace.log"; }
    bool traced(const std::string& step) const { return read_file(trace_log()).find(" " + step + "\n") != std::string::npos; }
    std::vector<std::string> notices() const { return read_lines(notice_log()); }
    std::string velmora_log() const { return read_file(data_ / "velmora.log"); }
    // The pages the window committed to, in order ("start page", "page").
    std::vector<std::string> committed_pages() const {
        std::vector<std::string> pages;
        for (const auto& line : read_lines(trace_log())) {
            auto at = line.find(' ');
            std::string step = at == std::string::npos ? line : line.substr(at + 1);
            if (step == "start page committed") pages.push_back("start page");
            if (step == "page committed") pages.push_back("page");
        }
        return pages;
    }
    std::vector<json> starts() const { return records_where([](const json& r) { return r["event"] == "start"; }); }
    std::size_t loads() const {
        return records_where([](const json& r) { return r.value("path", "") == "/loaded"; }).size();
    }
    fs::path record_file() const { return root_ / "records.jsonl"; }
    fs::path log_path() const { return data_ / "server.log"; }
    std::string server_out() const { return read_file(root_ / "velmora.out"); }

    static inline std::unique_ptr<PrivateDisplay> display_;
    // The window's requests for this path (with its query) to the server.
    std::size_t window_requests_for(const std::string& path) const {
        return records_where([&](const json& r) {
                   return r["event"] == "request" && r["path"] == path &&
                          r["ua"].get<std::string>().find("WebKit") != std::string::npos;
               })
            .size();
    }
    std::vector<std::string> request_paths() const {
        std::vector<std::string> paths;
        for (const auto& r : records_where([](const json& r) { return r["event"] == "request"; }))
            paths.push_back(r["path"]);
        return paths;
    }
    std::string server_url() const {
        auto s = starts();
        return s.empty() ? std::string() : "http://127.0.0.1:" + s[0]["cmdline"][3].get<std::string>() + "/";
    }

    std::string token_;
    fs::path root_, xdg_, data_;
    std::vector<std::string> env_;
    pid_t app_ = -1;
};

TEST_F(LauncherE2ETest, ReadyServerIsShownWithPortEnvironmentAndLog) {
    launch("ok");
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();

    auto starts = records_where([](const json& r) { return r["event"] == "start"; });
    ASSERT_EQ(starts.size(), 1u);
    const json& start = starts[0];
    // VL_HOME is the data folder, spaces and all; VL_APP is "1".
    EXPECT_EQ(start["home"], data_.string());
    EXPECT_EQ(start["app"], "1");
    EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), fs::canonical(kFixtureDir));
    // The runtime found, made absolute, then the three arguments.
    ASSERT_EQ(start["cmdline"].size(), 4u);
    EXPECT_TRUE(fs::path(start["cmdline"][0].get<std::string>()).is_absolute());
    EXPECT_EQ(fs::path(start["cmdline"][0].get<std::string>()).filename(), "node");
    EXPECT_EQ(start["cmdline"][1], "server.js");
    EXPECT_EQ(start["cmdline"][2], "--port");
    const std::string port = start["cmdline"][3];
    EXPECT_NE(port, "0");
    // Started by the program through its watcher process.
    EXPECT_EQ(start["launcher"], app_);
    EXPECT_EQ(read_file("/proc/" + std::to_string(start["ppid"].get<int>()) + "/comm"), "velmora-reaper\n");

    // The window went to the server's url: the navigation guard let it pass,
    // which it does only once SERVER_PORT holds that port.
    const std::string url = "http://127.0.0.1:" + port + "/";
    EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::location_replace_script(url)});
    auto page_requests = records_where([](const json& r) {
        return r["event"] == "request" && r["path"] == "/" && r["ua"].get<std::string>().find("WebKit") != std::string::npos;
    });
    EXPECT_EQ(page_requests.size(), 1u);

    // Both output streams, appended in order.
    const std::string log = read_file(log_path());
    EXPECT_NE(log.find("fixture stdout line\n"), std::string::npos) << log;
    EXPECT_NE(log.find("fixture stderr line\n"), std::string::npos) << log;

    const pid_t server = start["pid"];
    EXPECT_EQ(close_and_wait(), 0);
    EXPECT_FALSE(process_alive(server));
    EXPECT_TRUE(token_processes(token_).empty());
    // Stopping the server at exit is not an end to report.
    EXPECT_TRUE(notices().empty());

    // A second run appends to the same log.
    launch("ok");
    ASSERT_TRUE(wait_until(90s, [&] { return records_where([](const json& r) { return r["event"] == "start"; }).size() == 2; }));
    EXPECT_EQ(close_and_wait(), 0);
    const std::string log2 = read_file(log_path());
    EXPECT_EQ(log2.substr(0, log.size()), log);
    EXPECT_GT(log2.size(), log.size());
}

// The data folder and Velmora's files in it are the user's alone: a folder
// an older version made 0755, with a log of 0644, is tightened at start.
TEST_F(LauncherE2ETest, TheDataFolderAndItsFilesAreTheUsersAlone) {
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    std::ofstream(data_ / "velmora.log") << "from an older version\n";
    fs::permissions(data_ / "velmora.log", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read,
                    fs::perm_options::replace);
    launch("ok");
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    EXPECT_EQ(close_and_wait(), 0);

    const auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(data_), fs::perms::owner_all);
    for (const char* name : {"velmora.log", "server.log", "last-port"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(data_ / name));
        EXPECT_EQ(mode(data_ / name), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(LauncherE2ETest, ServerThatEndsAtOnceIsReportedWithItsStatus) {
    struct Case {
        const char* mode;
        const char* status;
    };
    for (const Case& c : {Case{"exit1", "exit code: 1"}, Case{"sigterm", "signal: 15 (SIGTERM)"}}) {
        SCOPED_TRACE(c.mode);
        launch(c.mode);
        ASSERT_TRUE(wait_until(90s, [&] { return !scripts().empty(); })) << server_out();
        // With what the server wrote before it ended.
        EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::fail_script(
                                 std::string("The Velmora server stopped right away (") + c.status +
                                     "). Details: " + log_path().string(),
                                 "fixture stdout line\nfixture stderr line")});
        EXPECT_EQ(close_and_wait(), 0);
        fs::remove(script_log());
    }
}

TEST_F(LauncherE2ETest, ServerAnsweringHttp10NeverCountsAndTimesOutAfter25Seconds) {
    launch("http10");
    ASSERT_TRUE(wait_until(120s, [&] { return !scripts().empty(); })) << server_out();
    EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::fail_script(
                             "The Velmora server did not answer within 25 seconds. Details: " + log_path().string(),
                             "fixture stdout line\nfixture stderr line")});
    // It was probed all along (about every 250 ms plus the probe itself).
    EXPECT_GT(records_where([](const json& r) { return r["event"] == "request"; }).size(), 20u);
    auto start = records_where([](const json& r) { return r["event"] == "start"; });
    ASSERT_EQ(start.size(), 1u);
    const pid_t server = start[0]["pid"];
    EXPECT_TRUE(process_alive(server));  // a timeout does not stop the server...
    EXPECT_EQ(close_and_wait(), 0);
    EXPECT_FALSE(process_alive(server));  // ...the exit does
}

TEST_F(LauncherE2ETest, LocalhostUrlIsProbedButTheWindowStaysOnTheStartPage) {
    launch("localhost");
    ASSERT_TRUE(wait_until(90s, [&] { return !scripts().empty(); })) << server_out();
    auto listening = records_where([](const json& r) { return r["event"] == "listening"; });
    ASSERT_EQ(listening.size(), 1u);
    const std::string url = listening[0]["url"];
    // The probe succeeded (so the script was sent) ...
    EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::location_replace_script(url)});
    // ... but SERVER_PORT stayed 0, so the guard refused the navigation:
    // the window reports the refusal, and no page request came from it.
    ASSERT_TRUE(wait_until(30s, [&] { return traced("navigation refused"); }))
        << "no navigation was refused\n" << read_file(trace_log());
    auto requests = records_where([](const json& r) { return r["event"] == "request"; });
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) EXPECT_EQ(r["ua"], "") << "the window loaded " << r["path"];
    EXPECT_FALSE(find_velmora_window(display_->name()).empty());
    EXPECT_EQ(close_and_wait(), 0);
}

TEST_F(LauncherE2ETest, StaleRuntimeJsonIsDeletedBeforeTheStart) {
    // An earlier run's file pointing at a live server that answers 200.
    AnsweringListener stale;
    ASSERT_NE(stale.port(), 0);
    fs::create_directories(data_);
    std::ofstream(data_ / "runtime.json")
        << json{{"url", "http://127.0.0.1:" + std::to_string(stale.port()) + "/"}}.dump();

    launch("slow");  // writes its own runtime.json only after a second
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    auto listening = records_where([](const json& r) { return r["event"] == "listening"; });
    ASSERT_EQ(listening.size(), 1u);
    EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::location_replace_script(listening[0]["url"].get<std::string>())});
    EXPECT_EQ(stale.connections(), 0);
    EXPECT_EQ(close_and_wait(), 0);
}

TEST_F(LauncherE2ETest, ClosingWhileTheServerStartsStopsItAndShowsNothing) {
    launch("never");
    ASSERT_TRUE(wait_until(90s, [&] { return !records_where([](const json& r) { return r["event"] == "start"; }).empty(); }))
        << server_out();
    const pid_t server = records()[0]["pid"];
    EXPECT_EQ(close_and_wait(), 0);
    EXPECT_FALSE(process_alive(server));
    EXPECT_TRUE(token_processes(token_).empty());
    EXPECT_TRUE(scripts().empty());
}

TEST_F(LauncherE2ETest, RuntimePidOfAGrandchildEndsTheWholeTree) {
    launch("grandchild");
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    std::vector<pid_t> tree;
    for (const auto& r : records()) {
        if (r["event"] == "start") tree.push_back(r["pid"]);
        if (r["event"] == "leaf") tree.push_back(r["leaf"]);
    }
    ASSERT_EQ(tree.size(), 3u);  // child, detached grandchild, its child
    for (pid_t p : tree) EXPECT_TRUE(process_alive(p));
    EXPECT_EQ(token_processes(token_).size(), 3u);

    EXPECT_EQ(close_and_wait(), 0);
    for (pid_t p : tree) EXPECT_FALSE(process_alive(p)) << "pid " << p;
    EXPECT_TRUE(token_processes(token_).empty());
}

pid_t parent_of(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos ? 0 : static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

// What the descriptors of a process point at ("pipe:[123]", paths, ...).
std::vector<std::string> descriptor_targets(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = fs::read_symlink(fd.path(), ec);
        if (!ec) targets.push_back(target.string());
    }
    return targets;
}

// However the program ends, nothing of the server's tree outlives it: not
// the server, not what the server started and left behind, not the watcher
// that holds them. And a pipe the program inherited reaches none of them,
// so whoever waits for its end sees it when the program is gone.
enum class Ending { Close, Kill };
class ServerTreeEndsWithTheProgram : public LauncherE2ETest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ServerTreeEndsWithTheProgram, NothingOfItIsLeftAndNoInheritedPipeIsHeld) {
    int inherited[2];
    ASSERT_EQ(pipe(inherited), 0);  // no close-on-exec: the program inherits the write end
    launch("helpers");
    close(inherited[1]);
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();

    auto starts = records_where([](const json& r) { return r["event"] == "start"; });
    auto helpers = records_where([](const json& r) { return r["event"] == "helpers"; });
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(helpers.size(), 1u);
    const pid_t server = starts[0]["pid"], watcher = starts[0]["ppid"];
    const pid_t plain = helpers[0]["plain"], orphan = helpers[0]["orphan"];
    const std::vector<pid_t> tree{server, watcher, plain, orphan};
    for (pid_t p : tree) EXPECT_TRUE(process_alive(p)) << "pid " << p;
    EXPECT_EQ(parent_of(orphan), watcher) << "the orphan was not taken in by the watcher";
    EXPECT_EQ(token_processes(token_).size(), 3u);

    const std::string pipe_name = fs::read_symlink("/proc/self/fd/" + std::to_string(inherited[0])).string();
    for (pid_t p : tree)
        for (const auto& target : descriptor_targets(p)) EXPECT_NE(target, pipe_name) << "pid " << p << " holds it";

    if (GetParam() == Ending::Close) {
        EXPECT_EQ(close_and_wait(), 0);
    } else {
        ASSERT_EQ(kill(app_, SIGKILL), 0);
        EXPECT_EQ(wait_exit(app_, 30s), 128 + SIGKILL);
        app_ = -1;
    }
    // Zombies waiting for their parent to reap them do not count as alive.
    EXPECT_TRUE(wait_until(10s, [&] { return token_processes(token_).empty(); }))
        << token_processes(token_).size() << " left";
    for (pid_t p : tree) EXPECT_TRUE(wait_until(10s, [&] { return !process_alive(p); })) << "pid " << p;

    pollfd end{inherited[0], POLLIN, 0};
    EXPECT_EQ(poll(&end, 1, 20000), 1) << "the inherited pipe is still held";
    char c;
    EXPECT_EQ(read(inherited[0], &c, 1), 0);
    close(inherited[0]);
}

INSTANTIATE_TEST_SUITE_P(HowTheProgramEnds, ServerTreeEndsWithTheProgram, ::testing::Values(Ending::Close, Ending::Kill),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return info.param == Ending::Close ? "WindowClosed" : "ProgramKilled";
                         });

TEST_F(LauncherE2ETest, RuntimePidThatIsTheChildZeroOrTheProgramEndsOnlyTheChild) {
    for (const char* mode : {"ok", "pid-zero", "pid-parent"}) {
        SCOPED_TRACE(mode);
        launch(mode);
        ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
        EXPECT_EQ(close_and_wait(), 0);  // the program was not ended by its own stop
        EXPECT_TRUE(token_processes(token_).empty());
        fs::remove(record_file());
    }
}

// runtime.json naming a process above the program (the shell that started
// it, or that shell's parent): the exit ends normally, within the wait of
// close_and_wait, and neither shell is stopped or killed.
TEST_F(LauncherE2ETest, RuntimePidAboveTheProgramEndsNothingOfIt) {
    for (const char* up : {"1", "2"}) {
        SCOPED_TRACE(std::string("levels above: ") + up);
        // Two shells above the program; each reports how its child ended.
        launch("pid-above", {std::string("FIXTURE_UP=") + up},
               {"/bin/sh", "-c", "/bin/sh -c '\"$0\"; echo inner=$?' \"$0\"; echo outer=$?"});
        ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
        EXPECT_EQ(close_and_wait(), 0);
        const std::string out = server_out();
        EXPECT_NE(out.find("inner=0\nouter=0\n"), std::string::npos) << out;
        EXPECT_TRUE(token_processes(token_).empty());
        fs::remove(record_file());
        fs::remove(root_ / "velmora.out");
    }
}

TEST_F(LauncherE2ETest, RuntimePidOneIsLeftAlone) {
    // In a pid namespace of its own, pid 1 is the shell that runs the
    // program: ending "pid 1's tree" would take the program with it.
    launch("pid-one", {},
           {"unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c", "\"$0\"; exit $?"});
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    auto start = records_where([](const json& r) { return r["event"] == "start"; });
    ASSERT_EQ(start.size(), 1u);
    EXPECT_NE(start[0]["launcher"], 1);  // the program is not pid 1 itself
    EXPECT_EQ(close_and_wait(), 0);
}

// No server in this run (the folder has no server.js), but runtime.json
// from an earlier run names a process: its tree is ended at exit, unless the
// process is younger than the file (its pid was reused).
TEST_F(LauncherE2ETest, LeftoverRuntimePidIsEndedOnlyIfNotYoungerThanTheFile) {
    const fs::path empty = root_ / "no server";
    fs::create_directories(empty);
    fs::create_directories(data_);
    for (bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "reused pid" : "earlier server");
        const pid_t leftover = spawn_process({"/bin/sh", "-c", "sleep 300 & sleep 300; :"},
                                             {"FIXTURE_TOKEN=" + token_}, root_ / "leftover.out", true);
        ASSERT_GT(leftover, 0);
        ASSERT_TRUE(wait_until(10s, [&] { return token_processes(token_).size() == 3; }));
        std::this_thread::sleep_for(50ms);
        std::ofstream(data_ / "runtime.json") << json{{"url", "http://127.0.0.1:1/"}, {"pid", leftover}}.dump();
        if (reused) {
            auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
            fs::last_write_time(data_ / "runtime.json", an_hour_ago);
        }

        launch("ok", {"VL_DIR=" + empty.string()});
        ASSERT_TRUE(wait_until(90s, [&] { return !scripts().empty(); })) << server_out();
        EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::fail_script("$VL_DIR is set but has no server.js: " +
                                                                          empty.string())});
        EXPECT_EQ(close_and_wait(), 0);

        if (reused) {
            EXPECT_EQ(token_processes(token_).size(), 3u);
            EXPECT_TRUE(process_alive(leftover));
        } else {
            EXPECT_TRUE(token_processes(token_).empty());
        }
        for (pid_t p : token_processes(token_)) kill(p, SIGKILL);
        waitpid(leftover, nullptr, 0);
        fs::remove(script_log());
    }
}

TEST_F(LauncherE2ETest, ServerEndingUnaskedIsToldOverTheKeptPageAndStartsAgainOnRequest) {
    launch("crash-later");
    ASSERT_TRUE(wait_until(90s, [&] { return loads() == 1; })) << server_out();
    auto first = starts();
    ASSERT_EQ(first.size(), 1u);
    const pid_t server = first[0]["pid"];
    ASSERT_EQ(kill(server, SIGKILL), 0);

    const std::string killed_notice =
        "The Velmora server stopped (signal: 9 (SIGKILL)). Details: " + log_path().string();
    ASSERT_TRUE(wait_until(30s, [&] { return !notices().empty(); })) << server_out();
    EXPECT_EQ(notices(), std::vector<std::string>{killed_notice});
    // The page stays: nothing was loaded or told to the page since it showed.
    EXPECT_EQ(committed_pages(), (std::vector<std::string>{"start page", "page"}));
    EXPECT_EQ(scripts().size(), 1u);

    // "Start again": the start page, a new server, its page.
    ASSERT_EQ(kill(app_, SIGUSR1), 0);
    ASSERT_TRUE(wait_until(90s, [&] { return loads() == 2; })) << server_out();
    auto both = starts();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1]["cmdline"][3], first[0]["cmdline"][3]) << "the same port, as it was free";
    const std::string url = "http://127.0.0.1:" + both[1]["cmdline"][3].get<std::string>() + "/";
    EXPECT_EQ(scripts().back(), velmora::launcher::location_replace_script(url));

    // This server ends at once after its page loaded (status 3): told again,
    // and not started again by itself.
    const std::string exited_notice = "The Velmora server stopped (exit code: 3). Details: " + log_path().string();
    ASSERT_TRUE(wait_until(30s, [&] { return notices().size() == 2; })) << server_out();
    EXPECT_EQ(notices().back(), exited_notice);
    // Both notices offered the same two buttons; the second one, "Show
    // logs", opens the data folder.
    ASSERT_TRUE(wait_until(10s, [&] { return read_lines(notice_actions_log()).size() == 2; }));  // just after the text
    EXPECT_EQ(read_lines(notice_actions_log()), std::vector<std::string>(2, "Start again | Show logs"));
    ASSERT_EQ(kill(app_, SIGUSR2), 0);
    ASSERT_TRUE(wait_until(20s, [&] { return !read_lines(opener_log()).empty(); }));
    EXPECT_EQ(read_lines(opener_log()), std::vector<std::string>{"argc=1 [" + data_.string() + "]"});
    EXPECT_EQ(close_and_wait(), 0);
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_EQ(notices().size(), 2u);
    EXPECT_EQ(committed_pages(), (std::vector<std::string>{"start page", "page", "start page", "page"}));
    EXPECT_TRUE(token_processes(token_).empty());

    const std::string log = velmora_log();
    EXPECT_NE(log.find("server ended on its own: signal: 9 (SIGKILL)"), std::string::npos) << log;
    EXPECT_NE(log.find("server started again at the user's choice"), std::string::npos) << log;
    EXPECT_NE(log.find("server ended on its own: exit code: 3"), std::string::npos) << log;
}

// A start that fails shows, under the message, what the server wrote to
// server.log during this start (not before it), as text; the notice bar
// offers "Show logs", which opens the data folder. Reload keys leave the
// failure page as it is.
TEST_F(LauncherE2ETest, AFailedStartShowsTheServersLinesAsTextAndOffersTheLogs) {
    fs::create_directories(data_);
    std::ofstream(log_path()) << "a line of an earlier start\n";
    launch("exit-markup");
    ASSERT_TRUE(wait_until(90s, [&] { return !scripts().empty(); })) << server_out();
    const std::string markup = "<b>not bold</b> <img src=x onerror=\"document.title='ran'\"> & done";
    EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::fail_script(
                             "The Velmora server stopped right away (exit code: 1). Details: " + log_path().string(),
                             "fixture stdout line\nfixture stderr line\n" + markup)});
    ASSERT_TRUE(wait_until(30s, [&] { return !notices().empty(); }));
    EXPECT_EQ(notices(), std::vector<std::string>{"The logs are in " + data_.string()});
    ASSERT_TRUE(wait_until(10s, [&] { return !read_lines(notice_actions_log()).empty(); }));
    EXPECT_EQ(read_lines(notice_actions_log()), std::vector<std::string>{"Show logs"});

    // F5 and Ctrl+R do not take the start page back to "Starting": Ctrl+F,
    // sent after them, shows that they were dealt with.
    std::string window;
    ASSERT_TRUE(wait_until(30s, [&] {
        window = find_velmora_window(display_->name());
        return !window.empty();
    }));
    ASSERT_EQ(std::system(("DISPLAY=" + display_->name() + " xdotool windowfocus --sync " + window +
                           " key F5 key ctrl+r key ctrl+f >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_TRUE(wait_until(30s, [&] { return !find_states().empty(); }));
    EXPECT_EQ(find_states(), std::vector<std::string>{"open"});
    EXPECT_EQ(committed_pages(), std::vector<std::string>{"start page"});

    ASSERT_EQ(kill(app_, SIGUSR1), 0);
    ASSERT_TRUE(wait_until(20s, [&] { return !read_lines(opener_log()).empty(); }));
    EXPECT_EQ(read_lines(opener_log()), std::vector<std::string>{"argc=1 [" + data_.string() + "]"});
    EXPECT_EQ(close_and_wait(), 0);
}

TEST_F(LauncherE2ETest, EndingTheProgramBySignalStopsTheServerWithoutANotice) {
    launch("ok");
    ASSERT_TRUE(wait_until(90s, [&] { return loads() == 1; })) << server_out();
    ASSERT_EQ(kill(app_, SIGTERM), 0);
    EXPECT_EQ(wait_exit(app_, 60s), 0);
    app_ = -1;
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(token_processes(token_).empty());
}

// Found by the search (no VL_DIR, started below the user's own
// Brellium/Tools/velmora), the server starts in the folder that was checked
// and held: the program hands the folder's descriptor to its early watcher.
TEST_F(LauncherE2ETest, AServerFolderFoundBySearchStartsInTheCheckedFolder) {
    const fs::path own = root_ / "Brellium" / "Tools" / "velmora";
    fs::create_directories(own.parent_path());
    fs::copy(kFixtureDir, own, fs::copy_options::recursive);
    fs::create_directories(root_ / "work");
    launch("ok", {}, {"env", "-u", "VL_DIR", "sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", (root_ / "work").string()});
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out() << velmora_log();
    EXPECT_NE(velmora_log().find(" server folder: " + own.string() + "\n"), std::string::npos) << velmora_log();
    EXPECT_EQ(velmora_log().find("passed over"), std::string::npos) << velmora_log();
    EXPECT_EQ(close_and_wait(), 0);
}

// Started from a folder below a Brellium/Tools/velmora that another account
// owns, with no other server folder: the search passes it over, velmora.log
// names it and why, and the failure text says a folder was skipped.
TEST_F(LauncherE2ETest, AServerFolderAnotherAccountCanChangeIsSkippedAndNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another account's folder needs root";
    const fs::path planted = root_ / "Brellium" / "Tools" / "velmora";
    fs::create_directories(planted);
    fs::copy(kFixtureDir / "server.js", planted / "server.js");
    ASSERT_EQ(chown((root_ / "Brellium").c_str(), 4242, 4242), 0);
    fs::create_directories(root_ / "work");
    // No VL_DIR, and the current folder below the plant.
    launch("ok", {}, {"env", "-u", "VL_DIR", "sh", "-c", "cd \"$1\" && exec \"$2\"", "sh", (root_ / "work").string()});
    ASSERT_TRUE(wait_until(90s, [&] { return !scripts().empty(); })) << server_out();
    EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::fail_script(
                             "Velmora's server.js was not found. For now start this app from inside your project "
                             "folder, or run it with --vl-dir <the velmora folder>. A folder with server.js was "
                             "skipped because another account can change it; details: " +
                             (data_ / "velmora.log").string() + ".")});
    EXPECT_EQ(close_and_wait(), 0);
    EXPECT_NE(velmora_log().find(" server folder passed over: " + planted.string() + ": " + (root_ / "Brellium").string() +
                                 " is owned by another account (uid 4242)\n"),
              std::string::npos)
        << velmora_log();
    EXPECT_TRUE(records().empty()) << "the planted server ran";
}

TEST_F(LauncherE2ETest, VelmoraLogSaysWhatHappenedAndKeepsNoPathOrQueryOfARefusedNavigation) {
    // A start without a server folder...
    const fs::path missing = root_ / "no such folder";
    launch("ok", {"VL_DIR=" + missing.string()});
    ASSERT_TRUE(wait_until(90s, [&] { return !scripts().empty(); })) << server_out();
    EXPECT_EQ(close_and_wait(), 0);
    std::string log = velmora_log();
    EXPECT_NE(log.find(" start: Velmora "), std::string::npos) << log;
    EXPECT_NE(log.find(" web view: WebKitGTK "), std::string::npos) << log;
    EXPECT_NE(log.find(" server start failed: $VL_DIR"), std::string::npos) << log;
    EXPECT_NE(log.find(missing.string()), std::string::npos) << log;
    EXPECT_NE(log.find(" exit\n"), std::string::npos) << log;

    // ...then one whose page tries to leave for another origin.
    launch("leave");
    ASSERT_TRUE(wait_until(90s, [&] { return velmora_log().find("navigation refused: http://example.invalid\n") != std::string::npos; }))
        << velmora_log();
    EXPECT_EQ(close_and_wait(), 0);
    log = velmora_log();
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-path"), std::string::npos) << log;
    EXPECT_NE(log.find(" server answered on port "), std::string::npos) << log;
    // Every line starts with its UTC time.
    for (const auto& line : read_lines(data_ / "velmora.log")) {
        ASSERT_GE(line.size(), 25u) << line;
        EXPECT_EQ(line[4], '-') << line;
        EXPECT_EQ(line[10], 'T') << line;
        EXPECT_EQ(line.substr(23, 2), "Z ") << line;
    }
}

// A link on the command line of a cold start: the window's first page is
// the page it names, once the server answers; velmora.log names the link
// without its query; a restart would not carry it (not seen from here).
TEST_F(LauncherE2ETest, ALinkGivenAtStartOpensItsPageOnceTheServerAnswers) {
    launch("ok", {}, {}, {"velmora://open/reports/7?tab=a%20b&code=s3cret"});
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    EXPECT_EQ(window_requests_for("/reports/7?tab=a%20b&code=s3cret"), 1u);
    // Straight there: the server's own first page was never asked for.
    EXPECT_EQ(window_requests_for("/"), 0u);
    EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::location_replace_script(
                             server_url() + "reports/7?tab=a%20b&code=s3cret")});
    const std::string log = velmora_log();
    EXPECT_NE(log.find("link kept until the server answers: velmora://open/reports/7\n"), std::string::npos) << log;
    EXPECT_NE(log.find("link opened: velmora://open/reports/7\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(close_and_wait(), 0);
}

// A hostile link at a cold start is ignored: the window goes to the server's
// own first page as without it.
TEST_F(LauncherE2ETest, AHostileLinkGivenAtStartIsIgnored) {
    launch("ok", {}, {}, {"velmora://open//evil.example/x?code=s3cret"});
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    EXPECT_EQ(scripts(), std::vector<std::string>{velmora::launcher::location_replace_script(server_url())});
    EXPECT_EQ(window_requests_for("/"), 1u);
    const std::string log = velmora_log();
    EXPECT_NE(log.find("link ignored (its path names another host): velmora://open//evil.example/x\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(close_and_wait(), 0);
}

// Links handed over by second starts reach the running window in order; the
// hostile ones are ignored (velmora.log says so) and never sent to the page.
TEST_F(LauncherE2ETest, LinksOfASecondStartReachTheRunningWindowAndHostileOnesDoNot) {
    launch("ok");
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();

    ASSERT_EQ(start_again_with({"velmora://open/from-second?x=1"}), 0);
    ASSERT_TRUE(wait_until(60s, [&] { return window_requests_for("/from-second?x=1") == 1; }))
        << ::testing::PrintToString(request_paths());

    const std::vector<std::string> hostile = {
        "velmora://evil.example/a",            // another host
        "velmora://open/a\x01" "b",             // a control character
        "velmora://open//evil.example/",       // read by a browser as another host
        "velmora://open/%2F%2Fevil",           // the same, percent-encoded
        "velmora://open/\\evil.example",       // a backslash, a slash to a browser
        "velmora://open/" + std::string(2100, 'a'),  // too long
    };
    for (const auto& link : hostile) ASSERT_EQ(start_again_with({"--flag", link}), 0) << link;
    // Hand-offs are taken in order: once this one arrives, the others were judged.
    ASSERT_EQ(start_again_with({"velmora://open/after"}), 0);
    ASSERT_TRUE(wait_until(60s, [&] { return window_requests_for("/after") == 1; }))
        << ::testing::PrintToString(request_paths());

    const std::string url = server_url();
    EXPECT_EQ(scripts(), (std::vector<std::string>{velmora::launcher::location_replace_script(url),
                                                   velmora::launcher::location_assign_script(url + "from-second?x=1"),
                                                   velmora::launcher::location_assign_script(url + "after")}));
    for (const auto& path : request_paths()) {
        EXPECT_EQ(path.find("evil"), std::string::npos) << path;
        EXPECT_TRUE(path.rfind("/a%01", 0) != 0 && path.rfind("/a\x01", 0) != 0) << path;
    }
    const std::string log = velmora_log();
    std::size_t ignored = 0;
    for (auto at = log.find("link ignored ("); at != std::string::npos; at = log.find("link ignored (", at + 1)) ++ignored;
    EXPECT_EQ(ignored, hostile.size()) << log;
    EXPECT_EQ(close_and_wait(), 0);
}

// The server is asked to stop before its tree is ended, however Velmora is
// told to end: a server that saves when its input ends has saved, within
// the grace, and that is no crash to report.
enum class AskedBy { Close, Sigterm, Sighup };
class ServerIsAskedToStop : public LauncherE2ETest, public ::testing::WithParamInterface<AskedBy> {};

TEST_P(ServerIsAskedToStop, AServerThatSavesWhenItsInputEndsHasSaved) {
    launch("saver");
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    const pid_t server = starts().at(0)["pid"];
    EXPECT_TRUE(events("saved").empty());
    switch (GetParam()) {
        case AskedBy::Close:
            EXPECT_EQ(close_and_wait(), 0);
            break;
        case AskedBy::Sigterm:
        case AskedBy::Sighup:  // the end of the session
            ASSERT_EQ(kill(app_, GetParam() == AskedBy::Sigterm ? SIGTERM : SIGHUP), 0);
            EXPECT_EQ(wait_exit(app_, 60s), 0);
            app_ = -1;
            break;
    }
    const auto saved = events("saved");
    ASSERT_EQ(saved.size(), 1u) << server_out();
    EXPECT_EQ(saved[0]["pid"], server);
    EXPECT_EQ(saved[0]["grace"], "5000");
    EXPECT_FALSE(process_alive(server));
    EXPECT_TRUE(token_processes(token_).empty());
    EXPECT_TRUE(notices().empty());
    const std::string log = velmora_log();
    EXPECT_NE(log.find("server ended when asked: its input closed (exit code: 0)"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Endings, ServerIsAskedToStop,
                         ::testing::Values(AskedBy::Close, AskedBy::Sigterm, AskedBy::Sighup),
                         [](const auto& info) {
                             switch (info.param) {
                                 case AskedBy::Close: return std::string("Close");
                                 case AskedBy::Sigterm: return std::string("Sigterm");
                                 case AskedBy::Sighup: return std::string("Sighup");
                             }
                             return std::string();
                         });

// A server that ignores both requests is ended with its tree once the grace
// is over; Velmora ends only after that, so nothing of it is left then.
TEST_F(LauncherE2ETest, AServerThatIgnoresTheRequestIsEndedWithItsTreeAfterTheGrace) {
    launch("stubborn");
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    ASSERT_EQ(events("helper").size(), 1u);
    const pid_t server = starts().at(0)["pid"], helper = events("helper")[0]["helper"];
    EXPECT_EQ(token_processes(token_).size(), 2u);
    // The bound is far above the 5 s grace: a failure here means the tree
    // was never ended, not that it was slow.
    EXPECT_EQ(close_and_wait(), 0);
    EXPECT_FALSE(process_alive(server));
    EXPECT_FALSE(process_alive(helper));
    EXPECT_TRUE(token_processes(token_).empty());
    // It was asked both ways before it was forced.
    EXPECT_EQ(events("stdin end ignored").size(), 1u);
    EXPECT_EQ(events("sigterm ignored").size(), 1u);
    EXPECT_TRUE(notices().empty());
    const std::string log = velmora_log();
    EXPECT_NE(log.find("server did not end within 5000 ms of being asked: its tree is ended by force"), std::string::npos)
        << log;
}

// A logout signals every process, the watcher too: it gives the server the
// same grace (SIGTERM after half of it) before it ends the tree.
TEST_F(LauncherE2ETest, TheWatchersSigtermGivesTheServerTheGraceBeforeItsTreeIsEnded) {
    launch("stubborn");
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    const json start = starts().at(0);
    const pid_t server = start["pid"], watcher = start["ppid"];
    ASSERT_EQ(read_file("/proc/" + std::to_string(watcher) + "/comm"), "velmora-reaper\n");
    ASSERT_EQ(kill(watcher, SIGTERM), 0);
    // Signalled, not killed at once: the server saw the SIGTERM.
    ASSERT_TRUE(wait_until(30s, [&] { return !events("sigterm ignored").empty(); })) << server_out();
    EXPECT_TRUE(wait_until(30s, [&] { return token_processes(token_).empty(); }));
    EXPECT_FALSE(process_alive(server));
    // Velmora did not ask for that end: it says so, and runs on.
    ASSERT_TRUE(wait_until(30s, [&] { return !notices().empty(); })) << server_out();
    EXPECT_EQ(notices()[0], "The Velmora server stopped (signal: 9 (SIGKILL)). Details: " + log_path().string());
    EXPECT_EQ(close_and_wait(), 0);
}

// A start while the first instance closes: the first keeps its lock until
// its server tree is gone and does not act on the hand-off; the second
// waits for the lock and runs. One instance with one server is left.
TEST_F(LauncherE2ETest, ASecondStartDuringACloseRunsOnceTheFirstHasEnded) {
    launch("stubborn");  // its close takes the whole grace
    ASSERT_TRUE(wait_until(90s, [&] { return page_loaded(); })) << server_out();
    const pid_t first = app_;
    const pid_t first_server = starts().at(0)["pid"];
    close_window();
    // Closing: the server has been asked.
    ASSERT_TRUE(wait_until(30s, [&] { return !events("stdin end ignored").empty(); })) << server_out();
    EXPECT_TRUE(process_alive(first));

    launch("ok");
    const pid_t second = app_;
    EXPECT_EQ(wait_exit(first, 60s), 0);
    ASSERT_TRUE(wait_until(90s, [&] { return loads() == 2; })) << server_out();
    EXPECT_TRUE(process_alive(second)) << "the second start ended instead of running";
    EXPECT_FALSE(process_alive(first_server));
    auto all = starts();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["launcher"], second);
    // One server (the "ok" mode starts no helper), one instance.
    EXPECT_EQ(token_processes(token_), std::vector<pid_t>{all[1]["pid"].get<pid_t>()});
    EXPECT_EQ(close_and_wait(), 0);
    EXPECT_TRUE(token_processes(token_).empty());
}

}  // namespace
