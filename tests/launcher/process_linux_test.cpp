// The Linux process layer with real processes: start with redirected
// output, exit status texts, start failures, and ending whole trees.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process_scan.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"

namespace velmora::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folder names with a space, as a user's data folder may have.
struct TempFolder : velmora::testing_support::TempFolder {
    TempFolder() : velmora::testing_support::TempFolder("vl-process ") {}
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (bounded) for the child to end; the status, or nullopt.
std::optional<ExitStatus> wait_for(ChildProcess& child) {
    for (int i = 0; i < 1000; ++i) {
        auto status = child.try_wait();
        if (!status.ok()) return std::nullopt;
        if (*status) return **status;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

Result<ChildProcess> run_sh(const std::string& script, const fs::path& log, const fs::path& cwd = "/",
                            std::vector<std::pair<std::string, std::string>> env = {}) {
    auto out = open_for_append(log);
    if (!out) return out.error();
    auto err = duplicate_file(*out);
    if (!err) return err.error();
    ChildSpec spec{"/bin/sh", {"-c", script}, cwd, std::move(env)};
    return spawn_child(spec, *out, *err);
}

bool alive(pid_t pid) { return velmora::testing_support::process_alive(pid); }

// Every process that is not a zombie, by its parent.
std::multimap<pid_t, pid_t> children_by_parent() {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        if (state != 'Z') children.emplace(ppid, std::stoi(name));
    }
    return children;
}

std::set<pid_t> descendants_of(pid_t root) {
    const auto children = children_by_parent();
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto [a, b] = children.equal_range(p);
        for (auto it = a; it != b; ++it)
            if (found.insert(it->second).second) todo.push_back(it->second);
    }
    return found;
}

// The children of this test process that are not zombies.
std::set<pid_t> own_children() {
    const auto children = children_by_parent();
    std::set<pid_t> own;
    auto [a, b] = children.equal_range(getpid());
    for (auto it = a; it != b; ++it) own.insert(it->second);
    return own;
}

// Live processes whose environment carries VL_TREE_TOKEN=token.
std::vector<pid_t> token_processes(const std::string& token) {
    return velmora::testing_support::processes_with_environment_entry("VL_TREE_TOKEN=" + token);
}

template <class F>
bool eventually(std::chrono::milliseconds limit, F&& condition) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

std::string new_token() {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
}


// A process_probe run forked by the test, with its output in a file. The
// test owns it: whatever path the test takes, a probe still running at the
// end is killed and reaped, so none outlives the test holding ctest's pipe.
class ForkedProbe {
public:
    ForkedProbe(const fs::path& out, std::vector<std::string> args) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("process_probe"));
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();  // everything the child uses is built before the fork
        if (pid_ == 0) {
            // Both streams to the file: nothing the probe leaves behind may
            // hold the test runner's pipes open.
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execv(VL_PROCESS_PROBE, argv.data());
            _exit(127);
        }
    }
    ForkedProbe(const ForkedProbe&) = delete;
    ForkedProbe& operator=(const ForkedProbe&) = delete;
    // A probe that leads a process group of its own (pid-zero) takes its
    // members with it.
    ~ForkedProbe() {
        if (pid_ <= 0) return;
        if (getpgid(pid_) == pid_) kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }

    // Waits (bounded) for it to end and reaps it: the raw wait status, or
    // nullopt when it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

    // SIGKILL, then reaped.
    void kill_now() {
        ASSERT_EQ(kill(pid_, SIGKILL), 0);
        ASSERT_EQ(waitpid(pid_, nullptr, 0), pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Both ways a child gets its watcher: forked at the spawn, or the early one
// readied at program start, which receives plan and descriptors through a
// socket. The child sees the same either way.
// Bounded wait for `text` in a file.
bool wait_for_text(const fs::path& file, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        if (read_file(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ProcessLinuxTest, ChildGetsFolderEnvironmentAnInputThatEndsWhenClosedAndOneAppendedLog) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "early watcher" : "watcher forked at the spawn");
        TempFolder dir;
        const fs::path work = dir.path() / "work folder";
        fs::create_directories(work);
        const fs::path log = dir.path() / "server.log";
        std::ofstream(log) << "earlier run\n";
        setenv("VL_APP", "inherited", 1);
        setenv("VL_PROCESS_TEST_INHERITED", "yes", 1);
        const auto before = own_children();
        if (early) prepare_child_processes();
        const auto readied = own_children();
        EXPECT_EQ(readied.size(), before.size() + (early ? 1 : 0));

        auto child = run_sh(
            "echo to-stdout; echo to-stderr >&2; pwd; echo \"$VL_HOME|$VL_APP|$VL_PROCESS_TEST_INHERITED\"; "
            "echo \"$PPID\" > ../watcher; if read line; then echo stdin-had-data; else echo stdin-empty; fi; exit 3",
            log, work, {{"VL_HOME", "/data home/x"}, {"VL_APP", "1"}});
        unsetenv("VL_APP");
        ASSERT_TRUE(child.ok()) << child.message();
        // Its input is a pipe only the program writes to: the read waits
        // until the program closes it.
        ASSERT_TRUE(wait_for_text(dir.path() / "watcher", "\n"));
        std::this_thread::sleep_for(100ms);
        auto running = child->try_wait();
        ASSERT_TRUE(running.ok());
        EXPECT_FALSE(running->has_value()) << "the read did not wait for the program";
        child->close_input();
        auto status = wait_for(*child);
        ASSERT_TRUE(status);
        EXPECT_EQ(exit_status_text(*status), "exit code: 3");
        EXPECT_EQ(read_file(log), "earlier run\nto-stdout\nto-stderr\n" + work.string() +
                                      "\n/data home/x|1|yes\nstdin-empty\n");
        // The early watcher is the one readied before the spawn; the
        // other is new.
        const pid_t watcher = std::atoi(read_file(dir.path() / "watcher").c_str());
        EXPECT_EQ(readied.count(watcher), early ? 1u : 0u) << watcher;
        child->kill_and_wait();
        EXPECT_FALSE(alive(watcher));
    }
}

// request_stop goes through the watcher, which signals the child only.
TEST(ProcessLinuxTest, RequestStopSendsSigtermToTheChild) {
    TempFolder dir;
    const fs::path log = dir.path() / "log";
    auto child = run_sh("trap 'echo got-term; exit 7' TERM; echo ready; while :; do sleep 0.05; done", log);
    ASSERT_TRUE(child.ok()) << child.message();
    ASSERT_TRUE(wait_for_text(log, "ready\n"));
    child->request_stop();
    auto status = wait_for(*child);
    ASSERT_TRUE(status);
    EXPECT_EQ(exit_status_text(*status), "exit code: 7");
    EXPECT_EQ(read_file(log), "ready\ngot-term\n");
    child->request_stop();  // safe once it has ended, and after the tree end
    child->kill_and_wait();
    child->request_stop();
}

TEST(ProcessLinuxTest, ExitStatusTexts) {
    TempFolder dir;
    struct Case {
        const char* script;
        const char* text;
    };
    const Case cases[] = {
        {"exit 0", "exit code: 0"},
        {"exit 1", "exit code: 1"},
        {"exit 255", "exit code: 255"},
        {"kill -TERM $$", "signal: 15 (SIGTERM)"},
        {"kill -INT $$", "signal: 2 (SIGINT)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = run_sh(c.script, dir.path() / "log");
        ASSERT_TRUE(child.ok());
        auto status = wait_for(*child);
        ASSERT_TRUE(status);
        EXPECT_EQ(exit_status_text(*status), c.text);
    }
    EXPECT_EQ(exit_status_text({ExitStatus::Kind::signal, 11}), "signal: 11 (SIGSEGV)");
    EXPECT_EQ(exit_code_text(0xC0000005u), "exit code: 0xc0000005");
    EXPECT_EQ(exit_code_text(0x80000000u), "exit code: 0x80000000");
    EXPECT_EQ(exit_code_text(0x7fffffffu), "exit code: 2147483647");
}

TEST(ProcessLinuxTest, KillAndWaitEndsTheChildAndIsSafeToRepeat) {
    TempFolder dir;
    auto child = run_sh("sleep 300", dir.path() / "log");
    ASSERT_TRUE(child.ok());
    auto running = child->try_wait();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(running->has_value());
    const pid_t pid = static_cast<pid_t>(child->pid());
    child->kill_and_wait();
    EXPECT_FALSE(alive(pid));
    auto status = child->try_wait();
    ASSERT_TRUE(status.ok() && status->has_value());
    EXPECT_EQ(exit_status_text(**status), "signal: 9 (SIGKILL)");
    child->kill_and_wait();  // reaped already: nothing is signalled
}

TEST(ProcessLinuxTest, StartFailuresCarryTheSystemErrorText) {
    TempFolder dir;
    auto out = open_for_append(dir.path() / "log");
    ASSERT_TRUE(out.ok());
    const fs::path plain = dir.path() / "not-a-program";
    std::ofstream(plain) << "text";
    struct Case {
        ChildSpec spec;
        std::string text;
    };
    const Case cases[] = {
        {{dir.path() / "missing-node", {}, dir.path(), {}}, "No such file or directory (os error 2)"},
        {{plain, {}, dir.path(), {}}, "Permission denied (os error 13)"},
        {{"/bin/sh", {"-c", "exit 0"}, dir.path() / "no such folder", {}}, "No such file or directory (os error 2)"},
    };
    for (const bool early : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.spec.program.string() + (early ? " (early watcher)" : ""));
            if (early) prepare_child_processes();
            auto child = spawn_child(c.spec, *out, *out);
            ASSERT_FALSE(child.ok());
            EXPECT_EQ(child.message(), c.text);
        }
    }
    EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");

    auto log = open_for_append(dir.path() / "no such folder" / "server.log");
    ASSERT_FALSE(log.ok());
    EXPECT_EQ(log.message(), "No such file or directory (os error 2)");
}

TEST(ProcessLinuxTest, StartTimeOfAFreshProcessIsNow) {
    TempFolder dir;
    const auto before = std::chrono::system_clock::now();
    auto child = run_sh("sleep 300", dir.path() / "log");
    ASSERT_TRUE(child.ok());
    auto started = process_start_time(child->pid());
    ASSERT_TRUE(started);
    // Clock ticks are 10 ms; the boot moment is derived from two clocks.
    EXPECT_GE(*started, before - 50ms);
    EXPECT_LE(*started, std::chrono::system_clock::now() + 50ms);
    child->kill_and_wait();
    EXPECT_FALSE(process_start_time(child->pid()).has_value());
}

// A tree that keeps growing: a loop that forks, a child in a session of its
// own (no shared process group), and a grandchild below that.
const char* kGrowingTree =
    "sleep 300 & "
    "setsid sh -c 'sleep 300 & sh -c \"sleep 300\" & wait' & "
    "while :; do sleep 300 & sleep 0.02; done";

TEST(ProcessLinuxTest, TreeKillLeavesNoDescendant) {
    TempFolder dir;
    auto child = run_sh(kGrowingTree, dir.path() / "log");
    ASSERT_TRUE(child.ok());
    const pid_t root = static_cast<pid_t>(child->pid());
    // Grown past the first few forks: both sleeps of the session, its inner
    // shell, and the loop's first ones.
    std::set<pid_t> before;
    ASSERT_TRUE(eventually(10s, [&] { return (before = descendants_of(root)).size() >= 8; })) << before.size();

    kill_process_tree(child->pid());

    EXPECT_FALSE(alive(root));
    for (pid_t p : before) EXPECT_FALSE(alive(p)) << "pid " << p;
    EXPECT_TRUE(descendants_of(root).empty());
    child->kill_and_wait();  // reap the root
}

TEST(ProcessLinuxTest, TreeKillSparesAProcessStartedAfterTheGivenMoment) {
    TempFolder dir;
    const auto written = std::chrono::system_clock::now() - std::chrono::hours(1);
    auto child = run_sh("sleep 300 & sleep 300", dir.path() / "log");
    ASSERT_TRUE(child.ok());
    const pid_t root = static_cast<pid_t>(child->pid());
    ASSERT_TRUE(eventually(10s, [&] { return !descendants_of(root).empty(); }));

    kill_process_tree(child->pid(), written);  // the pid "was reused" since
    EXPECT_TRUE(alive(root));
    EXPECT_FALSE(descendants_of(root).empty());

    auto tree = descendants_of(root);
    kill_process_tree(child->pid(), std::chrono::system_clock::now());
    EXPECT_FALSE(alive(root));
    for (pid_t p : tree) EXPECT_FALSE(alive(p));
    child->kill_and_wait();
}

// Run in a probe that leads a process group of its own with a second member
// beside it: signalling pid 0 (the caller's group) would end both.
TEST(ProcessLinuxTest, TreeKillNeverActsOnPidZero) {
    TempFolder dir;
    const fs::path out = dir.path() / "probe.out";
    ForkedProbe probe(out, {"pid-zero"});
    ASSERT_GT(probe.pid(), 0);
    const auto status = probe.wait(30s);
    ASSERT_TRUE(status) << "the probe froze; output: " << read_file(out);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << (WIFSIGNALED(*status) ? "killed by signal " + std::to_string(WTERMSIG(*status)) : "exit code " + std::to_string(WEXITSTATUS(*status)))
        << "; output: " << read_file(out);
    EXPECT_EQ(read_file(out), "probe survived\ngroup member alive\n");
}

// A stop whose runtime.json names the program itself or a process above it
// (its shell, say) must end normally and leave them all running. The probe
// runs two shells deep; a probe that froze itself or them ends the wait
// below with a failure instead of hanging the test.
TEST(ProcessLinuxTest, TreeKillSparesTheProgramAndEveryProcessAboveIt) {
    TempFolder dir;
    struct Case {
        const char* name;
        const char* levels;
    };
    const Case cases[] = {
        {"itself", "0"},
        {"its parent", "1"},
        {"its grandparent", "2"},
        {"parent and grandparent", "1 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir.path() / (std::string(c.name) + ".log");
        // The outer shell also has a child of its own beside the probe's line.
        auto child = run_sh(std::string("sleep 300 & S=$!; "
                                        "sh -c '\"$PROBE\" ancestors ") +
                                c.levels +
                                "; echo parent=$?'; echo grandparent=$?; "
                                "kill -0 $S && echo sibling-alive; kill $S",
                            log, "/", {{"PROBE", VL_PROCESS_PROBE}});
        ASSERT_TRUE(child.ok()) << child.message();
        auto status = wait_for(*child);
        if (!status) {
            child->kill_and_wait();
            FAIL() << "the probe or its shells froze; log: " << read_file(log);
        }
        EXPECT_EQ(exit_status_text(*status), "exit code: 0");
        EXPECT_EQ(read_file(log), "probe survived\nparent=0\ngrandparent=0\nsibling-alive\n");
        child->kill_and_wait();
    }
}

// Helpers a server may leave: a plain child, a grandchild in a session of
// its own, and an orphan whose parent has already gone. Five sleeps in all.
const char* kHelpers =
    "sleep 300 & "
    "setsid sh -c 'sleep 300 & sleep 300' & "
    "sh -c 'sleep 300 & sleep 300 & exit 0'; ";

TEST(ProcessLinuxTest, KillAndWaitEndsEverythingTheChildStarted) {
    TempFolder dir;
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"child still running", std::string(kHelpers) + "wait"},
        {"child ended, helpers left", std::string(kHelpers) + "exit 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = new_token();
        auto child = run_sh(c.script, dir.path() / "log", "/", {{"VL_TREE_TOKEN", token}});
        ASSERT_TRUE(child.ok()) << child.message();
        ASSERT_TRUE(eventually(10s, [&] {
            int sleeps = 0;
            for (pid_t p : token_processes(token))
                sleeps += read_file("/proc/" + std::to_string(p) + "/comm") == "sleep\n";
            return sleeps == 5;
        })) << token_processes(token).size();

        child->kill_and_wait();
        EXPECT_TRUE(token_processes(token).empty()) << token_processes(token).size() << " left";
        child->kill_and_wait();
    }
}

// The program killed outright: nothing of its server's tree, and not its
// watcher either, outlives it.
TEST(ProcessLinuxTest, ChildTreeEndsWhenTheProgramIsKilled) {
    for (const std::string mode : {"spawn", "spawn-early"}) {
        SCOPED_TRACE(mode);
        TempFolder dir;
        const std::string token = new_token();
        const fs::path out = dir.path() / "probe.out";
        ForkedProbe probe(out, {mode, token, std::string(kHelpers) + "wait"});
        ASSERT_GT(probe.pid(), 0);
        ASSERT_TRUE(eventually(10s, [&] { return read_file(out) == "ready\n" && token_processes(token).size() >= 6; }))
            << read_file(out);
        const auto below = descendants_of(probe.pid());  // the watcher, the child and its helpers
        EXPECT_GE(below.size(), 7u);

        probe.kill_now();
        if (HasFatalFailure()) return;

        EXPECT_TRUE(eventually(10s, [&] { return token_processes(token).empty(); }))
            << token_processes(token).size() << " left";
        for (pid_t p : below) EXPECT_TRUE(eventually(10s, [&] { return !alive(p); })) << "pid " << p;
    }
}

// A program that readies the early watcher and never starts a child (it
// hands over to a first instance, say) leaves nothing behind either.
TEST(ProcessLinuxTest, AnUnusedEarlyWatcherEndsWithTheProgram) {
    for (const std::string how : {"exits", "is killed"}) {
        SCOPED_TRACE(how);
        TempFolder dir;
        const fs::path out = dir.path() / "probe.out";
        ForkedProbe probe(out, {"early-idle", how == "exits" ? "1" : "60"});
        ASSERT_GT(probe.pid(), 0);
        ASSERT_TRUE(eventually(10s, [&] { return read_file(out) == "ready\n"; })) << read_file(out);
        const auto below = descendants_of(probe.pid());
        EXPECT_EQ(below.size(), 1u) << "the early watcher alone";
        if (how == "is killed") {
            probe.kill_now();
            if (HasFatalFailure()) return;
        } else {
            ASSERT_TRUE(probe.wait(30s)) << "the probe did not exit";
        }
        for (pid_t p : below) EXPECT_TRUE(eventually(10s, [&] { return !alive(p); })) << "pid " << p;
    }
}

// Descriptors the program inherited without close-on-exec stay out of the
// child's tree: whoever waits for end-of-file on such a pipe gets it once
// the program has let go of it.
TEST(ProcessLinuxTest, InheritedDescriptorsDoNotReachTheChild) {
    TempFolder dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // no close-on-exec, like a descriptor inherited from a caller
    const std::string token = new_token();
    auto child = run_sh("sleep 300 & sleep 300", dir.path() / "log", "/", {{"VL_TREE_TOKEN", token}});
    ASSERT_TRUE(child.ok()) << child.message();
    // Both sleeps started: the whole tree is there before the write end goes.
    ASSERT_TRUE(eventually(10s, [&] {
        int sleeps = 0;
        for (pid_t p : token_processes(token)) sleeps += read_file("/proc/" + std::to_string(p) + "/comm") == "sleep\n";
        return sleeps == 2;
    }));

    close(fds[1]);  // now nobody but the child's tree could still hold it
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, 5000);
    char c;
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(ready == 1 ? read(fds[0], &c, 1) : -1, 0) << "a process of the child's tree holds the write end";
    close(fds[0]);
    child->kill_and_wait();
}

}  // namespace
}  // namespace velmora::platform
