// Real processes under Xvfb with a window manager: a running instance and
// later starts of the same executable.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gui_session.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kVelmora = fs::path(VL_BINARY_DIR) / "src/main/velmora";
const fs::path kFixtureServer = fs::path(VL_SOURCE_DIR) / "tests/integration/fixtures/velmora";
const fs::path kUbsanSuppressions = fs::path(VL_SOURCE_DIR) / "tests/integration/ubsan-gui.supp";
constexpr const char* kIdentifier = "com.tarrowind.velmora";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The wait status once the process has ended within `timeout`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 || Clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

std::string run(const std::string& display, const std::string& command) {
    std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

template <class F>
bool eventually(std::chrono::milliseconds timeout, F&& condition) {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// One X server and window manager for the whole suite.
class SingleInstanceTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        xserver_ = std::make_unique<velmora::testing::XServer>();
        if (xserver_->ok()) display_ = xserver_->display();
        ASSERT_FALSE(display_.empty()) << "no X server";
        openbox_ = spawn({"/usr/bin/openbox"}, {"PATH=/usr/bin:/bin", "DISPLAY=" + display_, "HOME=/tmp"}, "/dev/null");
        ASSERT_GT(openbox_, 0) << "openbox did not start";
        // The window manager is ready once it has announced itself on the
        // root window; the tests depend on it (minimise, hide, raise).
        wm_ready_ = eventually(30s, [] {
            return run(display_, "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        });
    }
    static void TearDownTestSuite() {
        if (openbox_ > 0) {
            kill(openbox_, SIGTERM);
            if (!wait_exit(openbox_, 5s)) {
                kill(openbox_, SIGKILL);
                waitpid(openbox_, nullptr, 0);
            }
            openbox_ = -1;
        }
        xserver_.reset();
        display_.clear();
    }

    void SetUp() override {
        ASSERT_TRUE(wm_ready_) << "the window manager did not take the screen";
        char tmpl[] = "/tmp/vl-sit-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directory(root_ / "run");
        chmod((root_ / "run").c_str(), 0700);
        fs::copy(kFixtureServer, root_ / "velmora");
    }
    void TearDown() override {
        for (pid_t pid : started_) {
            if (!alive(pid)) continue;
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            if (!wait_exit(pid, 15s)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        // Servers of instances that were killed outright.
        for (const auto& [pid, ppid] : server_starts()) {
            (void)ppid;
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            if (text.find("server.js") != std::string::npos) kill(pid, SIGKILL);
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    pid_t start_velmora(const std::vector<std::string>& args = {}, bool with_display = true) {
        std::vector<std::string> argv{kVelmora.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{
            "PATH=/usr/bin:/bin", "HOME=" + root_.string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(), "VL_DIR=" + (root_ / "velmora").string(),
            "VL_NODE=/usr/bin/node", "VL_NO_UPDATE_CHECK=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
            "ASAN_OPTIONS=detect_leaks=0", "UBSAN_OPTIONS=print_stacktrace=1:suppressions=" + kUbsanSuppressions.string()};
        if (with_display) env.push_back("DISPLAY=" + display_);
        pid_t pid = spawn(argv, env, root_ / "velmora.log");
        if (pid > 0) started_.push_back(pid);
        return pid;
    }

    // The visible main window of the process; empty when none appears.
    std::string wait_for_window(pid_t pid) {
        std::string id;
        eventually(30s, [&] {
            id = run(display_, "xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Velmora$'");
            return !id.empty() && id.find('\n') == std::string::npos;
        });
        return id;
    }
    bool viewable(const std::string& window) {
        return run(display_, "xwininfo -id " + window).find("Map State: IsViewable") != std::string::npos;
    }
    std::string active_window() { return run(display_, "xdotool getactivewindow"); }

    // A later start: its wait status (nullopt when it did not end in time).
    std::optional<int> second_start(const std::vector<std::string>& args, std::chrono::milliseconds* took = nullptr,
                                    pid_t* pid_out = nullptr, bool with_display = true) {
        auto t0 = Clock::now();
        pid_t pid = start_velmora(args, with_display);
        if (pid_out) *pid_out = pid;
        auto status = wait_exit(pid, 60s);
        if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        return status;
    }

    // (pid, launcher pid) of every start of the fixture server.
    std::vector<std::pair<long, long>> server_starts() {
        std::vector<std::pair<long, long>> starts;
        std::ifstream in(root_ / "velmora" / "starts.log");
        long pid, ppid, launcher;
        while (in >> pid >> ppid >> launcher) starts.emplace_back(pid, launcher);
        return starts;
    }
    // Whether `pid` ran as a first instance: that writes its start line,
    // naming its process, to velmora.log before anything else (a second
    // start ends before it opens the log). Final once `pid` has ended.
    bool logged_a_start(pid_t pid) {
        std::ifstream in(root_ / "data" / kIdentifier / "velmora.log");
        const std::string mark = ", process " + std::to_string(pid);
        for (std::string line; std::getline(in, line);)
            if (line.size() >= mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0) return true;
        return false;
    }
    int starts_by(pid_t launcher) {
        int n = 0;
        for (const auto& s : server_starts()) n += s.second == launcher;
        return n;
    }

    std::string log() {
        std::ifstream in(root_ / "velmora.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Minimises or unmaps the window until it is no longer viewable. A busy
    // window manager may drop a request that arrives while it is still
    // managing a freshly mapped window, so the request is repeated.
    bool put_away(const std::string& window, const std::string& xdotool_command) {
        return eventually(20s, [&] {
            if (!viewable(window)) return true;
            run(display_, "xdotool " + xdotool_command + " " + window);
            return eventually(1s, [&] { return !viewable(window); });
        });
    }

    static inline std::string display_;
    static inline std::unique_ptr<velmora::testing::XServer> xserver_;
    static inline pid_t openbox_ = -1;
    static inline bool wm_ready_ = false;
    fs::path root_;
    std::vector<pid_t> started_;
};

bool exited_zero(const std::optional<int>& status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

// How the first window is put away before the second start.
enum class PutAway { Minimise, Hide };

class HandOffBringsWindowBack : public SingleInstanceTest, public testing::WithParamInterface<PutAway> {};

TEST_P(HandOffBringsWindowBack, SecondStartExitsZeroAndFirstWindowIsShownAndFocused) {
    pid_t first = start_velmora();
    ASSERT_GT(first, 0);
    std::string window = wait_for_window(first);
    ASSERT_FALSE(window.empty()) << log();

    // Another client's window takes the focus while ours is away, so that
    // getting it back is the hand-off's doing.
    pid_t decoy = spawn({"/usr/bin/xmessage", "-title", "vl-decoy", "decoy"}, {"DISPLAY=" + display_}, "/dev/null");
    ASSERT_GT(decoy, 0);
    started_.push_back(decoy);
    std::string decoy_window;
    ASSERT_TRUE(eventually(10s, [&] {
        decoy_window = run(display_, "xdotool search --onlyvisible --name '^vl-decoy$'");
        return !decoy_window.empty();
    }));

    ASSERT_TRUE(put_away(window, GetParam() == PutAway::Minimise ? "windowminimize" : "windowunmap"));
    run(display_, "xdotool windowactivate " + decoy_window);
    ASSERT_TRUE(eventually(5s, [&] { return active_window() == decoy_window; }));

    // Arguments with a bar and an empty one must not upset anything.
    auto status = second_start({"--x", "a|b", ""});
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(exited_zero(status)) << "status " << *status << "\n" << log();

    EXPECT_TRUE(eventually(20s, [&] { return viewable(window) && active_window() == window; }))
        << "viewable " << viewable(window) << ", active " << active_window() << ", window " << window;
    EXPECT_TRUE(alive(first));
}

INSTANTIATE_TEST_SUITE_P(PutAwayWindow, HandOffBringsWindowBack, testing::Values(PutAway::Minimise, PutAway::Hide),
                         [](const testing::TestParamInfo<PutAway>& info) {
                             return info.param == PutAway::Minimise ? "Minimised" : "Hidden";
                         });

TEST_F(SingleInstanceTest, SecondStartStartsNoServer) {
    pid_t first = start_velmora();
    ASSERT_FALSE(wait_for_window(first).empty()) << log();
    // The first instance's server has started: the fixture records starts.
    ASSERT_TRUE(eventually(30s, [&] { return starts_by(first) == 1; })) << log();
    pid_t second = -1;
    auto status = second_start({}, nullptr, &second);
    EXPECT_TRUE(exited_zero(status));
    // It has ended: had it run as a first instance (and started a server), its
    // start line would be in the log by now.
    EXPECT_TRUE(logged_a_start(first)) << "the witness itself is missing";
    EXPECT_FALSE(logged_a_start(second));
    EXPECT_EQ(starts_by(second), 0);
    EXPECT_EQ(starts_by(first), 1);
    EXPECT_EQ(server_starts().size(), 1u);
}

TEST_F(SingleInstanceTest, FirstInstanceStartsOneServerAndLaterStartsNone) {
    pid_t first = start_velmora();
    ASSERT_FALSE(wait_for_window(first).empty()) << log();
    ASSERT_TRUE(eventually(30s, [&] { return starts_by(first) > 0; })) << "the first instance started no server\n" << log();
    for (int i = 0; i < 3; ++i) {
        pid_t later = -1;
        EXPECT_TRUE(exited_zero(second_start({}, nullptr, &later)));
        // Ended: a run as a first instance would have logged its start.
        EXPECT_FALSE(logged_a_start(later));
    }
    EXPECT_EQ(server_starts().size(), 1u);
    EXPECT_EQ(starts_by(first), 1);
}

// The role is decided before the toolkit starts: a hand-off needs no display.
TEST_F(SingleInstanceTest, SecondStartWithoutADisplayHandsOverAndExitsZero) {
    pid_t first = start_velmora();
    std::string window = wait_for_window(first);
    ASSERT_FALSE(window.empty()) << log();
    ASSERT_TRUE(put_away(window, "windowminimize"));

    auto status = second_start({}, nullptr, nullptr, /*with_display=*/false);
    ASSERT_TRUE(status.has_value()) << "the second start did not end";
    EXPECT_TRUE(exited_zero(status)) << "status " << *status << "\n" << log();
    EXPECT_TRUE(eventually(20s, [&] { return viewable(window) && active_window() == window; }));
}

// A first instance still needs the display and says so.
TEST_F(SingleInstanceTest, FirstStartWithoutADisplayFailsToBuild) {
    pid_t lone = start_velmora({}, /*with_display=*/false);
    auto status = wait_exit(lone, 60s);
    ASSERT_TRUE(status.has_value()) << "it did not end";
    EXPECT_FALSE(exited_zero(status));
    EXPECT_NE(log().find("error while building Velmora: "), std::string::npos) << log();
    EXPECT_TRUE(server_starts().empty());
}

TEST_F(SingleInstanceTest, CrashedFirstInstanceDoesNotBlockTheNextStart) {
    pid_t crashed = start_velmora();
    ASSERT_FALSE(wait_for_window(crashed).empty()) << log();
    kill(crashed, SIGKILL);
    ASSERT_TRUE(wait_exit(crashed, 10s).has_value());
    const fs::path run_dir = root_ / "run";
    EXPECT_TRUE(fs::exists(run_dir / (std::string(kIdentifier) + "-sim")));
    EXPECT_TRUE(fs::exists(run_dir / (std::string(kIdentifier) + "-sic")));  // stale socket left behind

    pid_t next = start_velmora();
    std::string window = wait_for_window(next);
    ASSERT_FALSE(window.empty()) << "the next start did not become the first instance\n" << log();
    EXPECT_TRUE(alive(next));

    // And it takes hand-offs over the socket it re-created.
    ASSERT_TRUE(put_away(window, "windowminimize"));
    EXPECT_TRUE(exited_zero(second_start({})));
    EXPECT_TRUE(eventually(20s, [&] { return viewable(window) && active_window() == window; }));
}

TEST_F(SingleInstanceTest, NormalExitRemovesSocketKeepsLockFileAndFreesTheLock) {
    pid_t first = start_velmora();
    ASSERT_FALSE(wait_for_window(first).empty()) << log();
    const fs::path run_dir = root_ / "run";
    EXPECT_TRUE(fs::exists(run_dir / (std::string(kIdentifier) + "-sic")));
    kill(first, SIGTERM);  // ends the loop like closing the window
    auto status = wait_exit(first, 20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(exited_zero(status)) << log();
    EXPECT_FALSE(fs::exists(run_dir / (std::string(kIdentifier) + "-sic")));
    EXPECT_TRUE(fs::exists(run_dir / (std::string(kIdentifier) + "-sim")));
    pid_t next = start_velmora();
    EXPECT_FALSE(wait_for_window(next).empty()) << "the next start did not become the first instance\n" << log();
}

TEST_F(SingleInstanceTest, BlockedFirstInstanceMakesSecondGiveUpAfterTenSecondsWithExitZero) {
    pid_t first = start_velmora();
    std::string window = wait_for_window(first);
    ASSERT_FALSE(window.empty()) << log();
    ASSERT_EQ(kill(first, SIGSTOP), 0);  // its UI thread, with everything else, stands still

    std::chrono::milliseconds took{};
    auto status = second_start({}, &took);
    kill(first, SIGCONT);
    ASSERT_TRUE(status.has_value()) << "the second start did not give up";
    EXPECT_TRUE(exited_zero(status));
    // It waited for the answer for the full time rather than failing early.
    EXPECT_GE(took.count(), 9900) << took.count() << " ms";

    // The first instance carries on and still takes hand-offs.
    EXPECT_TRUE(alive(first));
    ASSERT_TRUE(put_away(window, "windowminimize"));
    EXPECT_TRUE(exited_zero(second_start({})));
    EXPECT_TRUE(eventually(20s, [&] { return viewable(window) && active_window() == window; }));
}

}  // namespace
