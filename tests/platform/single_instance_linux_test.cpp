/*
 * Tests the Linux single-instance pieces one by one and then together: the choice of runtime
 * folder for the lock and socket, the instance lock, the peer-user check, and the hand-off
 * listener and sender that pass a later start's working folder and arguments to the running
 * instance. The folder tests drive first_usable_runtime_dir through chosen_dir against fresh
 * temporary folders. The lock tests call try_lock twice in one process or across fork and exec.
 * The listener tests run a HandoffListener on a private GLib context on its own thread, and they
 * send either with send_handoff or with raw sockets. Cases that need a second user chown to
 * kOtherUid, and they are skipped, dropped or redirected when that fails without root.
 */
#include "platform/linux/single_instance_linux.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/app.h"
#include "platform/single_instance.h"
#include "support/temp_folder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::platform::single_instance {
namespace {

using platform::AppSetup;
using platform::InstanceRole;

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;

// Used as both the uid and the gid of a second user; handing a file to it needs root, and each
// test checks that before relying on it.
constexpr uid_t kOtherUid = 65534;  // nobody

// Every temporary folder name starts with the six characters "vl-si-"; the AcquireSingleInstance
// test cuts them off with substr(6).
struct TempFolder : velmora::testing_support::TempFolder {
    TempFolder() : velmora::testing_support::TempFolder("vl-si-") {}
};

// The folder the lock would go to: the first usable one.
Result<fs::path> chosen_dir(const char* xdg, const fs::path& tmp_base, const Result<fs::path>& data_folder) {
    // The callback records the folder it is handed and returns true; if it is never called, chosen
    // stays empty and the helper fails with "none".
    std::optional<fs::path> chosen;
    first_usable_runtime_dir(xdg, tmp_base, data_folder, "app", [&](const fs::path& dir) {
        chosen = dir;
        return true;
    });
    if (!chosen) return fail("none");
    return *chosen;
}

// Reads the mode of p itself, because lstat does not follow links, so a symbolic link is never
// reported with its target's mode.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// ---------------------------------------------------------------------------
// Runtime folder rules.

TEST(RuntimeDir, UsesXdgRuntimeDirOnlyWhenPrivateAbsoluteAndOwn) {
    TempFolder t;
    const std::string uid = std::to_string(getuid());
    // The expected fallback whenever XDG_RUNTIME_DIR is refused: <tmp base>/app-<uid>, named after
    // the identifier "app" that chosen_dir passes.
    const fs::path fallback = t.path() / ("app-" + uid);
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const fs::path&)> make_xdg;  // nullopt: unset
        bool use_xdg;
    };
    // Only the first case gives an absolute, existing folder of this user with mode 0700; each
    // other case breaks one of those conditions, and "relative" differs from "private" only in the
    // path it returns.
    const Case cases[] = {
        {"private", [](const fs::path& d) { fs::create_directory(d / "x"); chmod((d / "x").c_str(), 0700); return (d / "x").string(); }, true},
        {"unset", [](const fs::path&) { return std::nullopt; }, false},
        {"empty", [](const fs::path&) { return std::string(); }, false},
        {"relative", [](const fs::path& d) { fs::create_directory(d / "r"); chmod((d / "r").c_str(), 0700); return std::string("r"); }, false},
        {"missing", [](const fs::path& d) { return (d / "nope").string(); }, false},
        {"group readable", [](const fs::path& d) { fs::create_directory(d / "g"); chmod((d / "g").c_str(), 0750); return (d / "g").string(); }, false},
        {"other user's", [](const fs::path& d) {
             fs::create_directory(d / "o");
             chmod((d / "o").c_str(), 0700);
             // Without root the chown fails, and /proc then stands as a folder this user does not
             // own, so the case still expects the fallback.
             if (chown((d / "o").c_str(), kOtherUid, kOtherUid) != 0) return std::string("/proc");  // not ours either
             return (d / "o").string();
         }, false},
        {"a file", [](const fs::path& d) { int fd = open((d / "f").c_str(), O_CREAT | O_WRONLY, 0700); close(fd); return (d / "f").string(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh base for each case, so a folder made by one case can never satisfy the next.
        TempFolder xdg_base;
        auto xdg = c.make_xdg(xdg_base.path());
        // The data folder is never reached here: t.path() is a usable tmp base, so every refused
        // XDG value must end at the fallback.
        auto dir = chosen_dir(xdg ? xdg->c_str() : nullptr, t.path(), t.path() / "data");
        ASSERT_TRUE(dir.ok()) << dir.message();
        EXPECT_EQ(*dir, c.use_xdg ? fs::path(*xdg) : fallback);
        // A refused XDG value must leave the fallback created as a real folder with mode 0700;
        // symlink_status would show a link as a link.
        if (!c.use_xdg) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(fallback)));
            EXPECT_EQ(mode_of(fallback), 0700u);
        }
        // Removed so that each case shows the fallback being made again rather than just found.
        fs::remove_all(fallback);
    }
}

// Anyone can create /tmp/<identifier>-<uid> before us. Such a folder is
// refused, and the lock goes to a private folder under the data folder
// instead: single instance must never be switched off from outside.
TEST(RuntimeDir, TmpFolderIsUsedOnlyWhenARealFolderOfThisUserElseTheDataFolder) {
    const std::string uid = std::to_string(getuid());
    enum Where { Tmp, Data };
    struct Case {
        const char* name;
        std::function<bool(const fs::path& fallback, const fs::path& base)> prepare;  // false: not possible here
        Where where;
    };
    // The "too open" case shows that a folder this user owns is kept and tightened to 0700; a
    // link, a plain file or another user's folder sends the lock to <data>/instance instead.
    const Case cases[] = {
        {"created fresh", [](const fs::path&, const fs::path&) { return true; }, Tmp},
        {"own, too open: tightened", [](const fs::path& f, const fs::path&) { mkdir(f.c_str(), 0777); return chmod(f.c_str(), 0777) == 0; }, Tmp},
        {"symbolic link to an own folder", [](const fs::path& f, const fs::path& b) {
             mkdir((b / "real").c_str(), 0700);
             return symlink((b / "real").c_str(), f.c_str()) == 0;
         }, Data},
        {"regular file", [](const fs::path& f, const fs::path&) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); return true; }, Data},
        {"other user's folder", [](const fs::path& f, const fs::path&) {
             mkdir(f.c_str(), 0700);
             return chown(f.c_str(), kOtherUid, kOtherUid) == 0;  // needs root
         }, Data},
    };
    // Counts the cases that could be prepared; only the other-user case depends on root, so at
    // least four must run on any machine.
    int ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder base;
        const fs::path fallback = base.path() / ("app-" + uid);
        const fs::path data = base.path() / "home" / "data" / "app";  // missing yet: created as needed
        if (!c.prepare(fallback, base.path())) continue;
        ++ran;
        auto dir = chosen_dir(nullptr, base.path(), data);
        ASSERT_TRUE(dir.ok()) << dir.message();
        // A refused tmp folder gives <data>/instance, and in both outcomes the chosen folder must
        // be 0700.
        EXPECT_EQ(*dir, c.where == Tmp ? fallback : data / "instance");
        EXPECT_EQ(mode_of(*dir), 0700u);
        EXPECT_EQ(fs::exists(data), c.where == Data) << "the data folder is made only when needed";
    }
    EXPECT_GE(ran, 4);
}

TEST(RuntimeDir, DataFolderFallbackIsRefusedUnlessARealFolderOfThisUser) {
    TempFolder base;
    const fs::path data = base.path() / "data";
    fs::create_directories(data);
    close(open((base.path() / ("app-" + std::to_string(getuid()))).c_str(), O_CREAT | O_WRONLY, 0600));  // /tmp name taken
    // The tmp name is taken by a file and data/instance is a symbolic link, so both fallbacks are
    // refused and chosen_dir must fail.
    ASSERT_EQ(symlink(base.path().c_str(), (data / "instance").c_str()), 0);
    EXPECT_FALSE(chosen_dir(nullptr, base.path(), data).ok());
    // With no data folder at all and the tmp name still taken, nothing is left to choose.
    EXPECT_FALSE(chosen_dir(nullptr, base.path(), Result<fs::path>(fail("no data folder"))).ok());
}

// The whole service: another user's /tmp/<identifier>-<uid> and no
// XDG_RUNTIME_DIR still give a first instance that holds the lock.
TEST(AcquireSingleInstance, OtherUsersTmpFolderDoesNotSwitchTheLockOff) {
    TempFolder t;
    // The identifier carries the rest of this run's temporary folder name, so the folder planted
    // in /tmp is unique to this run.
    const std::string identifier = "vl-si-test-" + t.path().filename().string().substr(6);
    const fs::path planted = fs::path("/tmp") / (identifier + "-" + std::to_string(getuid()));
    // Planted exactly where the tmp fallback would go, open to everyone and then handed to the
    // other user; it is removed before the expectations are checked.
    ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
    if (chown(planted.c_str(), kOtherUid, kOtherUid) != 0) {
        rmdir(planted.c_str());
        GTEST_SKIP() << "needs root to act as a second user";
    }
    // The environment is saved first; removing XDG_RUNTIME_DIR and pointing XDG_DATA_HOME into the
    // temporary folder forces the search past the planted /tmp folder to the data folder.
    const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_runtime_value = saved_runtime ? saved_runtime : "";
    const char* saved_data = std::getenv("XDG_DATA_HOME");
    const std::string saved_data_value = saved_data ? saved_data : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_DATA_HOME", (t.path() / "data").c_str(), 1);

    auto app = build_app(AppSetup{});
    ASSERT_TRUE(app.ok());
    const auto role = acquire_single_instance(*app, identifier, nullptr);
    // Where the lock must land: <XDG_DATA_HOME>/<identifier>/instance/<identifier>-sim, the "-sim"
    // name that lock_path builds.
    const fs::path lock = t.path() / "data" / identifier / "instance" / (identifier + "-sim");
    auto other = try_lock(lock);  // as a second start would
    // The second lock attempt has already been made, while the first instance still held its lock;
    // cleanup comes only after it.
    app->run_pre_exit_cleanup();

    // Both variables are restored before any expectation can stop the test.
    if (saved_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime_value.c_str(), 1);
    if (saved_data) setenv("XDG_DATA_HOME", saved_data_value.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    rmdir(planted.c_str());

    // held_elsewhere shows that the first instance really holds the lock, rather than merely
    // reporting itself first.
    EXPECT_EQ(role, InstanceRole::First);
    ASSERT_TRUE(other.ok()) << other.message();
    EXPECT_TRUE(other->held_elsewhere);
    release_lock(other->fd);
}

// ---------------------------------------------------------------------------
// Instance lock.

TEST(InstanceLock, SecondHolderIsToldAndLockIsFreeAfterRelease) {
    TempFolder t;
    const fs::path lock = lock_path(t.path(), "app");
    // lock_path places "<identifier>-sim" inside the given folder.
    EXPECT_EQ(lock.filename(), "app-sim");
    auto first = try_lock(lock);
    ASSERT_TRUE(first.ok()) << first.message();
    // A held lock comes back with a descriptor of zero or more; a lock held elsewhere comes back
    // ok, with held_elsewhere set and a negative descriptor, not as a failure.
    ASSERT_GE(first->fd, 0);
    auto second = try_lock(lock);  // a separate open file: conflicts like another process
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->held_elsewhere);
    EXPECT_LT(second->fd, 0);
    release_lock(first->fd);
    EXPECT_TRUE(fs::exists(lock));  // never deleted
    // Once the first descriptor is released, a new open of the same file gets the lock again.
    auto third = try_lock(lock);
    ASSERT_TRUE(third.ok());
    EXPECT_GE(third->fd, 0);
    release_lock(third->fd);
}

TEST(InstanceLock, ChildProgramsDoNotKeepTheLockAfterACrash) {
    // A server child started by the first instance outlives it when it
    // crashes; it must not keep later starts from becoming the first.
    TempFolder t;
    const fs::path lock = lock_path(t.path(), "app");
    // Carries the grandchild's pid from the holder back to the test.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // The lock is taken in the holder before it forks the program that must not inherit it.
        auto held = try_lock(lock);
        if (!held.ok() || held->fd < 0) _exit(2);
        // The exec pipe closes when the child has exec'd: from then on only
        // close-on-exec decides what it holds.
        int exec_pipe[2];
        if (pipe2(exec_pipe, O_CLOEXEC) != 0) _exit(3);
        pid_t child = fork();
        if (child == 0) {
            // A successful exec closes this grandchild's close-on-exec write end of exec_pipe.
            execl("/bin/sleep", "sleep", "10", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The holder closes its own write end, so the read below sees EOF only once the grandchild
        // has exec'd or exited.
        close(exec_pipe[1]);
        char c;
        while (read(exec_pipe[0], &c, 1) > 0) {
        }
        (void)!write(pipe_fds[1], &child, sizeof child);
        _exit(0);  // "crashes": ends without releasing the lock
    }
    ASSERT_GT(holder, 0);
    close(pipe_fds[1]);
    pid_t child = -1;
    ASSERT_EQ(read(pipe_fds[0], &child, sizeof child), ssize_t(sizeof child));
    close(pipe_fds[0]);
    int status = 0;
    // The holder has ended cleanly while the sleeping grandchild still runs, so only the
    // grandchild could still keep the lock.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(kill(child, 0), 0) << "the child should still run";
    // Getting the lock now shows that the lock descriptor did not survive exec into the
    // grandchild.
    auto again = try_lock(lock);
    ASSERT_TRUE(again.ok());
    EXPECT_GE(again->fd, 0) << "the orphaned child still holds the lock";
    release_lock(again->fd);
    // Without this kill, "sleep 10" would outlive the test by up to ten seconds.
    kill(child, SIGKILL);
}

TEST(PeerCheck, AcceptsOwnUser) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Both ends of a socketpair belong to this process, so the peer is this user.
    EXPECT_TRUE(peer_is_own_user(sv[0]));
    close(sv[0]);
    close(sv[1]);
    // A descriptor that is not a socket has no peer to check and must be refused.
    int not_socket = open("/dev/null", O_RDONLY);
    EXPECT_FALSE(peer_is_own_user(not_socket));
    close(not_socket);
}

// ---------------------------------------------------------------------------
// Listener and sender over a real socket; the listener runs on its own
// GLib context on a thread, the way the UI thread runs it in the program.

class ListenerTest : public testing::Test {
protected:
    // Each test gets its own GLib context and a socket path inside its own temporary folder, apart
    // from the default context.
    void SetUp() override {
        context_ = g_main_context_new();
        socket_ = socket_path(dir_.path(), "app");
    }
    // The loop thread is stopped before the listener is closed and the context released, so no
    // iteration runs on a closed listener or a freed context.
    void TearDown() override {
        stop_loop();
        if (listener_) listener_->close();
        listener_.reset();
        g_main_context_unref(context_);
    }

    void start_listener() {
        // Hand-offs arrive on the loop thread, so received_ is touched only under mutex_.
        auto started = HandoffListener::start(socket_, [this](Handoff h) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(h));
        }, context_);
        ASSERT_TRUE(started.ok()) << started.message();
        listener_ = *started;
    }
    void run_loop() {
        // running_ is set before the thread starts so that it enters the loop; each iteration
        // blocks until a source on context_ is ready.
        running_ = true;
        loop_ = std::thread([this] {
            while (running_) g_main_context_iteration(context_, TRUE);
        });
    }
    void stop_loop() {
        if (!loop_.joinable()) return;
        // Clearing running_ alone would leave the thread blocked inside g_main_context_iteration;
        // the wakeup makes it return and see the flag.
        running_ = false;
        g_main_context_wakeup(context_);
        loop_.join();
    }
    std::vector<Handoff> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Connects without the sender's logic, for malformed peers.
    int raw_connect() {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket_.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    // Builds the 12-byte header the raw peers send: dw as 8 little-endian bytes, then the payload
    // length cb as 4, so cb = 10 becomes 0A 00 00 00.
    static std::string header(std::uint64_t dw, std::uint32_t cb) {
        std::string h;
        for (int i = 0; i < 8; ++i) h += char((dw >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i) h += char((cb >> (8 * i)) & 0xFF);
        return h;
    }
    // What the peer sees after sending: the answer byte, 0 for EOF, -1 for nothing within 2 s.
    static int answer_of(int fd) {
        // With SO_RCVTIMEO, a recv that gets nothing for 2 s returns -1, which maps to -1 here.
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c = 0;
        ssize_t n = recv(fd, &c, 1, 0);
        return n == 1 ? c : n == 0 ? 0 : -1;
    }

    TempFolder dir_;
    fs::path socket_;
    GMainContext* context_ = nullptr;
    // Held as the shared_ptr that HandoffListener::start returns; TearDown closes it before
    // dropping it.
    std::shared_ptr<HandoffListener> listener_;
    std::thread loop_;
    // Atomic because the loop thread reads it while the test thread clears it.
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::vector<Handoff> received_;
};

TEST_F(ListenerTest, DeliversEachAcceptedFormAndAnswersOne) {
    start_listener();
    run_loop();
    struct Case {
        std::uint64_t dw;
        std::string payload;
        std::optional<Handoff> expected;
    };
    // In order: 0x607 splits the payload at NULs into folder and arguments, an empty payload gives
    // an empty hand-off, 0x606 splits at '|' up to the first NUL, an unknown form is answered but
    // dropped, the invalid byte becomes U+FFFD, and 300000 bytes need several reads.
    const Case cases[] = {
        {0x607, build_handoff_payload("/home/u", {"/usr/bin/velmora", "a|b", "", "x"}),
         Handoff{"/home/u", {"/usr/bin/velmora", "a|b", "", "x"}}},
        {0x607, "", Handoff{"", {}}},
        {0x606, "C:\\w|a|b\0ignored|c"s, Handoff{"C:\\w", {"a", "b"}}},
        {0x999, "/w\0prog"s, std::nullopt},  // another form: answered, not delivered
        {0x607, "/w\xFF\0p"s, Handoff{"/w\xEF\xBF\xBD", {"p"}}},
        {0x607, std::string(300000, 'x'), Handoff{std::string(300000, 'x'), {}}},  // more than one socket buffer
    };
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        // received() is checked right after send_handoff returns, so each delivery must already be
        // stored by the time the sender gets its answer.
        auto sent = send_handoff(socket_, c.dw, c.payload);
        ASSERT_TRUE(sent.ok()) << sent.message();
        auto got = received();
        if (!c.expected) {
            EXPECT_EQ(got.size(), delivered);
            continue;
        }
        ASSERT_EQ(got.size(), ++delivered);
        EXPECT_EQ(got.back().cwd, c.expected->cwd);
        EXPECT_EQ(got.back().args, c.expected->args);
    }
}

TEST_F(ListenerTest, RefusesOversizedPayloadWithoutReadingIt) {
    start_listener();
    run_loop();
    int fd = raw_connect();
    // A length one past kMaxPayload; the listener must close the connection at once, seen as EOF
    // by answer_of, and deliver nothing.
    std::string h = header(0x607, kMaxPayload + 1);
    ASSERT_EQ(send(fd, h.data(), h.size(), MSG_NOSIGNAL), ssize_t(h.size()));
    EXPECT_EQ(answer_of(fd), 0);  // closed, no answer
    close(fd);
    EXPECT_TRUE(received().empty());
}

TEST_F(ListenerTest, StalledPeerDoesNotBlockOthers) {
    start_listener();
    run_loop();
    int stalled = raw_connect();
    // The header announces 10 payload bytes but only 3 follow, leaving this connection waiting
    // mid-message.
    std::string partial = header(0x607, 10) + "abc";
    ASSERT_EQ(send(stalled, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));
    auto sent = send_handoff(socket_, 0x607, "/w\0prog"s, SendTiming{40, 25ms, 3000ms});
    EXPECT_TRUE(sent.ok()) << sent.message();
    // The second sender was served while the stalled connection was still open.
    EXPECT_EQ(received().size(), 1u);
    // A peer that goes away mid-message is dropped without a delivery.
    close(stalled);
    sent = send_handoff(socket_, 0x607, "/v"s, SendTiming{40, 25ms, 3000ms});
    EXPECT_TRUE(sent.ok());
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received().back().cwd, "/v");
}

TEST_F(ListenerTest, StaleSocketFileIsReplaced) {
    // What a crashed instance leaves: a socket file nobody listens on.
    int old = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    // Binding creates the socket file, and closing leaves that file behind with no listener on it.
    ASSERT_EQ(bind(old, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(old);
    ASSERT_TRUE(fs::exists(socket_));
    // start must take over the leftover file at socket_ rather than fail on it.
    start_listener();
    run_loop();
    auto sent = send_handoff(socket_, 0x607, "/w"s);
    EXPECT_TRUE(sent.ok()) << sent.message();
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(ListenerTest, CloseRemovesSocketAndLaterSendsGiveUp) {
    start_listener();
    run_loop();
    listener_->close();
    // close deletes the socket file, so later senders find nothing to connect to.
    EXPECT_FALSE(fs::exists(socket_));
    // The first two SendTiming values cover the connect attempts, 3 × 10ms, which gives the
    // "within 30ms" in the message.
    auto sent = send_handoff(socket_, 0x607, "/w"s, SendTiming{3, 10ms, 1000ms});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.message(),
              "single_instance detected an existing instance lock, but the running instance was not reachable within 30ms");
}

TEST_F(ListenerTest, SenderGivesUpWhenTheReceiverDoesNotAnswer) {
    start_listener();  // the loop never runs: a blocked UI thread
    // With connecting possible but no answer, the third value bounds the wait: 300ms, reported
    // with ETIMEDOUT.
    auto sent = send_handoff(socket_, 0x607, "/w"s, SendTiming{40, 25ms, 300ms});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.message(), "single_instance failed to forward arguments to the running instance within 300ms (error " +
                                  std::to_string(ETIMEDOUT) + ")");
    // Once the loop runs again the queued message is still handled.
    run_loop();
    // Polls for up to 200 × 10ms = 2 s for the message that waited on the socket until the loop
    // ran.
    for (int i = 0; i < 200 && received().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(ListenerTest, PeerOfAnotherUserIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    // Let the other user reach the socket, so that the peer check is what refuses it.
    chmod(dir_.path().c_str(), 0777);
    start_listener();
    ASSERT_EQ(chmod(socket_.c_str(), 0777), 0);
    // Fork before the loop thread exists: the child only makes system calls.
    pid_t child = fork();
    if (child == 0) {
        // setgid comes before setuid, because once the uid is no longer root the group can no
        // longer be changed.
        if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(2);
        auto sent = send_handoff(socket_, 0x607, "/intruder\0prog"s, SendTiming{40, 25ms, 3000ms});
        if (sent.ok()) _exit(0);
        // 1: connected, then closed without an answer; 3: never connected.
        _exit(sent.message().rfind("single_instance failed to forward", 0) == 0 ? 1 : 3);
    }
    ASSERT_GT(child, 0);
    run_loop();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's hand-off was answered";
    // Nothing from the other user was delivered, and the same listener goes on to serve this
    // user's next send.
    EXPECT_TRUE(received().empty());
    // Our own user still gets through.
    EXPECT_TRUE(send_handoff(socket_, 0x607, "/me"s).ok());
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].cwd, "/me");
}

}  // namespace
}  // namespace velmora::platform::single_instance
