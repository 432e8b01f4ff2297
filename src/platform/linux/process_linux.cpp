// Child processes on Linux: a watcher process between the program and the
// child, waitpid, and ending a process tree found through /proc.
//
// The watcher ("velmora-reaper") is forked by the program and forks the
// child. It is a child subreaper (PR_SET_CHILD_SUBREAPER): whatever the
// child starts and leaves behind (workers, daemons that detach into a session
// of their own) is reparented to it rather than to init, so it always knows
// the whole tree. It holds the read end of a pipe whose write end only the
// program holds; when the program ends in any way, SIGKILL included, the
// kernel closes that end, the watcher sees end-of-file, ends every process
// below it and exits. The program asks for the same by closing the pipe
// (kill_and_wait). A second pipe carries the child's pid, a failed exec's
// errno and the child's wait status back to the program.
//
// The program is multi-threaded when it forks, so the watcher runs only
// async-signal-safe code: raw system calls, no allocation, no locks, no
// stdio. Everything it needs (argument and environment arrays) is prepared
// before the fork and only read afterwards.
//
// The fork happens on one spawner thread that is never ended: the watcher
// also asks for a parent-death signal, which is tied to the forking *thread*,
// as a second way to learn that the program is gone.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/paths.h"

extern char** environ;

namespace velmora::platform {
namespace {

// ---- the spawner thread ----------------------------------------------------

class Spawner {
public:
    // Runs fn on the spawner thread and waits for it. When the thread cannot
    // be created, fn runs on the caller's thread (and is told so).
    void run(const std::function<void(bool on_spawner)>& fn) {
        std::unique_lock lock(mutex_);
        if (!started_) {
            started_ = true;
            try {
                std::thread([this] { loop(); }).detach();
                usable_ = true;
            } catch (const std::system_error&) {
                usable_ = false;
            }
        }
        if (!usable_) {
            lock.unlock();
            fn(false);
            return;
        }
        std::packaged_task<void()> task([&fn] { fn(true); });
        auto done = task.get_future();
        jobs_.push_back(std::move(task));
        cv_.notify_one();
        lock.unlock();
        done.wait();
    }

private:
    [[noreturn]] void loop() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                task = std::move(jobs_.front());
                jobs_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<void()>> jobs_;
    bool started_ = false;
    bool usable_ = false;
};

// Never destroyed: its thread waits on it until the process ends.
Spawner& spawner() {
    static Spawner* s = new Spawner;
    return *s;
}

// ---- fork/exec ---------------------------------------------------------------

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are allowed.
struct ExecPlan {
    std::string program;
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string working_folder;
};

// What the watcher and the child read of a plan: plain pointers, so a plan
// received by the early watcher (below) serves as well as one prepared here.
struct RawPlan {
    const char* program;
    char* const* argv;  // null-terminated
    char* const* envp;  // null-terminated
    const char* working_folder;  // "" for the program's own
};

RawPlan raw_plan(const ExecPlan& plan) {
    return {plan.program.c_str(), plan.argv.data(), plan.envp.data(), plan.working_folder.c_str()};
}

ExecPlan make_plan(const ChildSpec& spec) {
    ExecPlan plan;
    plan.program = spec.program.string();
    plan.working_folder = spec.working_folder.string();
    plan.argv_storage.push_back(plan.program);
    for (const auto& a : spec.args) plan.argv_storage.push_back(a);

    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [n, v] : spec.extra_env) replaced = replaced || name == n;
        if (!replaced) plan.env_storage.emplace_back(entry);
    }
    for (const auto& [n, v] : spec.extra_env) plan.env_storage.push_back(n + "=" + v);

    for (auto& a : plan.argv_storage) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    return plan;
}

// What the watcher tells the program, one fixed-size record per write (a
// pipe write of this size is atomic).
struct Report {
    std::int32_t kind;
    std::int32_t value;
};
constexpr std::int32_t kStarted = 1;      // value: the child's pid
constexpr std::int32_t kStartFailed = 2;  // value: errno
constexpr std::int32_t kExited = 3;       // value: the child's raw wait status

// ---- async-signal-safe helpers (used between fork and exec) ---------------

// prctl straight to the kernel: a sanitizer's wrapper of it may take locks
// that another thread of the program held at the fork.
int raw_prctl(int option, unsigned long arg) { return static_cast<int>(syscall(SYS_prctl, option, arg, 0UL, 0UL, 0UL)); }

void send_report(int fd, std::int32_t kind, std::int32_t value) {
    const Report r{kind, value};
    while (write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

void close_span(unsigned from, unsigned to) {
    if (from > to) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, from, to, 0) == 0) return;
#endif
    // Kernels before 5.9: one by one, up to the descriptor limit.
    rlimit limit{};
    unsigned top = 65535;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        limit.rlim_cur - 1 < top)
        top = static_cast<unsigned>(limit.rlim_cur - 1);
    if (to > top) to = top;
    for (unsigned fd = from; fd <= to; ++fd) close(static_cast<int>(fd));
}

// Closes every descriptor from 3 up except the `count` ones in `keep`.
void close_all_but(int* keep, int count) {
    for (int i = 1; i < count; ++i)  // insertion sort: a handful of entries
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
            int t = keep[j];
            keep[j] = keep[j - 1];
            keep[j - 1] = t;
        }
    unsigned next = 3;
    for (int i = 0; i < count; ++i) {
        if (keep[i] < static_cast<int>(next)) continue;
        close_span(next, static_cast<unsigned>(keep[i]) - 1);
        next = static_cast<unsigned>(keep[i]) + 1;
    }
    close_span(next, ~0u);
}

void set_default_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // SIGKILL/SIGSTOP refuse; fine
}

void sleep_briefly(long ns) {
    timespec t{0, ns};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// "/proc/<pid>/stat" without formatting functions.
void stat_path(pid_t pid, char (&out)[32]) {
    char digits[16];
    int n = 0;
    unsigned v = static_cast<unsigned>(pid);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 15);
    const char prefix[] = "/proc/";
    int at = 0;
    for (int i = 0; prefix[i]; ++i) out[at++] = prefix[i];
    while (n > 0) out[at++] = digits[--n];
    const char suffix[] = "/stat";
    for (int i = 0; suffix[i]; ++i) out[at++] = suffix[i];
    out[at] = '\0';
}

// State and parent of a process, read without allocating.
bool raw_stat(pid_t pid, char& state, pid_t& ppid) {
    char path[32];
    stat_path(pid, path);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n;
    do n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    // "pid (comm) S ppid ..."; comm may hold ") ", so the last ')' counts.
    ssize_t close_paren = -1;
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == ')') close_paren = i;
    if (close_paren < 0 || close_paren + 4 >= n) return false;
    state = buf[close_paren + 2];
    long v = 0;
    ssize_t i = close_paren + 4;
    if (buf[i] < '0' || buf[i] > '9') return false;
    for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) v = v * 10 + (buf[i] - '0');
    ppid = static_cast<pid_t>(v);
    return true;
}

bool raw_is_dead(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Whether `pid` lives below `ancestor`, by parent links.
bool raw_is_below(pid_t pid, pid_t ancestor) {
    pid_t at = pid;
    for (int depth = 0; depth < 4096; ++depth) {
        char state;
        pid_t parent;
        if (!raw_stat(at, state, parent)) return false;
        if (parent == ancestor) return true;
        if (parent <= 1) return false;
        at = parent;
    }
    return false;
}

// Signals a live process below `ancestor`. The pid is pinned by a pidfd
// first and checked afterwards, so a pid reused meanwhile is never hit.
void raw_signal_below(pid_t pid, pid_t ancestor, int sig) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ENOSYS && raw_is_below(pid, ancestor)) kill(pid, sig);
        return;
    }
    if (raw_is_below(pid, ancestor)) syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
    close(fd);
}

// Calls fn(pid, state) for every live process below `ancestor`; returns
// how often fn returned true.
template <class Fn>
int for_each_below(pid_t ancestor, Fn&& fn) {
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return 0;
    int hits = 0;
    alignas(8) char buf[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, proc, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            __builtin_memcpy(&reclen, buf + off + 16, sizeof reclen);
            const char* name = buf + off + 19;
            off += reclen;
            long pid = 0;
            bool numeric = name[0] != '\0';
            for (const char* c = name; *c; ++c) {
                if (*c < '0' || *c > '9') {
                    numeric = false;
                    break;
                }
                pid = pid * 10 + (*c - '0');
            }
            if (!numeric || pid <= 1) continue;
            char state;
            pid_t parent;
            if (!raw_stat(static_cast<pid_t>(pid), state, parent) || raw_is_dead(state)) continue;
            if (!raw_is_below(static_cast<pid_t>(pid), ancestor)) continue;
            if (fn(static_cast<pid_t>(pid), state)) ++hits;
        }
    }
    close(proc);
    return hits;
}

// The watcher's own state while it runs.
struct Watch {
    pid_t self = 0;
    pid_t child = 0;
    int report_fd = -1;
    bool child_reported = false;
};

// Reaps every ended child (the server child and reparented orphans alike);
// false once there is no child left at all.
bool reap(Watch& w) {
    for (;;) {
        int raw = 0;
        pid_t p = waitpid(-1, &raw, WNOHANG);
        if (p > 0) {
            if (p == w.child && !w.child_reported) {
                send_report(w.report_fd, kExited, raw);
                w.child_reported = true;
            }
            continue;
        }
        if (p == 0) return true;
        if (errno == EINTR) continue;
        return false;  // ECHILD
    }
}

// Ends everything below the watcher: freeze it with SIGSTOP (a stopped
// process cannot fork), kill it, reap it, and again until no child is left.
// Bounded, so that a process stuck in the kernel cannot keep us forever.
void end_everything_below(Watch& w) {
    for (int round = 0; round < 1000; ++round) {
        for (int pass = 0; pass < 50; ++pass) {
            int running = for_each_below(w.self, [&](pid_t pid, char state) {
                if (state == 'T' || state == 't') return false;
                raw_signal_below(pid, w.self, SIGSTOP);
                return true;
            });
            if (running == 0) break;
            sleep_briefly(1000000);
        }
        for_each_below(w.self, [&](pid_t pid, char) {
            raw_signal_below(pid, w.self, SIGKILL);
            return true;
        });
        if (!reap(w)) return;
        sleep_briefly(5000000);
        if (!reap(w)) return;
    }
}

[[noreturn]] void exec_failed(int fd) {
    int e = errno;
    while (write(fd, &e, sizeof e) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// The server child, forked by the watcher. All descriptors it gets are
// above 2 already.
[[noreturn]] void run_child(const RawPlan& plan, int in_fd, int out_fd, int err_fd, int exec_fd, pid_t watcher) {
    // Should the watcher itself be killed, the child goes with it.
    if (raw_prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) exec_failed(exec_fd);
    if (getppid() != watcher) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(in_fd, 0) != 0 || dup2(out_fd, 1) != 1 || dup2(err_fd, 2) != 2) exec_failed(exec_fd);
    // Nothing the program inherited or opened reaches the server: a caller
    // waiting for end-of-file on a pipe it handed the program must see it
    // when the program ends, not when the server does.
    int keep[] = {exec_fd};
    close_all_but(keep, 1);
    if (plan.working_folder[0] != '\0' && chdir(plan.working_folder) != 0) exec_failed(exec_fd);
    execve(plan.program, plan.argv, plan.envp);
    exec_failed(exec_fd);
}

[[noreturn]] void run_watcher(const RawPlan& plan, int in_fd, int out_fd, int err_fd, int control_fd, int report_fd,
                              pid_t program, bool tie_to_program) {
    // Every signal arrives through the signalfd below, or not at all.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    set_default_signals();

    if (tie_to_program) {
        if (raw_prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
            send_report(report_fd, kStartFailed, errno);
            _exit(1);
        }
    }
    if (getppid() != program) _exit(1);  // the program is gone already
    raw_prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("velmora-reaper"));
    // A session of its own (and the child's): no controlling terminal, and
    // a Ctrl+C meant for the program does not reach the server directly.
    setsid();

    // Keep 0..2 away from whatever the program had there; move our own
    // descriptors above 2 first.
    int* mine[] = {&in_fd, &out_fd, &err_fd, &control_fd, &report_fd};
    for (int* fd : mine) {
        if (*fd > 2) continue;
        int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            send_report(report_fd, kStartFailed, errno);
            _exit(1);
        }
        *fd = moved;
    }
    for (int target = 0; target < 3; ++target) dup2(in_fd, target);
    int keep[] = {in_fd, out_fd, err_fd, control_fd, report_fd};
    close_all_but(keep, 5);

    if (raw_prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        send_report(report_fd, kStartFailed, errno);
        _exit(1);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);  // the program may have stopped listening
    sigset_t wanted;
    sigemptyset(&wanted);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&wanted, sig);
    const int signal_fd = signalfd(-1, &wanted, SFD_NONBLOCK | SFD_CLOEXEC);
    int exec_pipe[2];
    if (signal_fd < 0 || pipe2(exec_pipe, O_CLOEXEC) != 0) {
        send_report(report_fd, kStartFailed, errno);
        _exit(1);
    }

    Watch w;
    w.self = getpid();
    w.report_fd = report_fd;
    w.child = fork();
    if (w.child == 0) {
        close(exec_pipe[0]);
        run_child(plan, in_fd, out_fd, err_fd, exec_pipe[1], w.self);
    }
    const int fork_errno = errno;
    close(exec_pipe[1]);
    close(in_fd);
    close(out_fd);
    close(err_fd);
    if (w.child < 0) {
        send_report(report_fd, kStartFailed, fork_errno);
        _exit(1);
    }
    // The exec pipe closes on a successful exec; otherwise it carries errno.
    int child_errno = 0;
    ssize_t n;
    do n = read(exec_pipe[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close(exec_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        while (waitpid(w.child, nullptr, 0) < 0 && errno == EINTR) {
        }
        send_report(report_fd, kStartFailed, child_errno);
        _exit(0);
    }
    send_report(report_fd, kStarted, w.child);

    for (;;) {
        pollfd fds[2] = {{control_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        bool stop = false;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                if (info.ssi_signo != SIGCHLD) stop = true;  // told to end, or the program died
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char drain[64];
            ssize_t got = read(control_fd, drain, sizeof drain);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) stop = true;  // the program closed it, or died
        }
        if (stop) break;
        // Nothing below us any more (the child has ended and left nothing
        // behind): nothing can appear later either.
        if (!reap(w)) _exit(0);
    }
    end_everything_below(w);
    _exit(0);
}

bool read_report(int fd, Report& r) {
    ssize_t n;
    do n = read(fd, &r, sizeof r);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof r);
}

void wait_for_pid(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// ---- the early watcher ---------------------------------------------------------
//
// A watcher forked when the server starts is a copy of the grown program
// (toolkit, web engine, their heaps): every page the program writes after
// the fork stays behind in the copy, about 16 MiB with a web view running.
// So the program forks one watcher first thing, while it is small and has a
// single thread, and the first spawn hands it its plan and descriptors
// through a socket. Until then it only waits; it ends with the program
// (parent-death signal, end-of-file on the socket).

struct EarlyRequest {
    std::uint32_t magic;
    std::uint32_t argc;
    std::uint32_t envc;
    std::uint32_t body_size;  // program, folder, argv, envp: NUL-terminated, in that order
};
constexpr std::uint32_t kEarlyMagic = 0x766c7731;  // "vlw1"
constexpr int kEarlyDescriptors = 5;               // in, out, err, control, report
constexpr std::uint32_t kEarlyBodyLimit = 64u << 20;

bool read_fully(int fd, char* into, std::size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, into, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void* map_memory(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// The early watcher's life. Only raw system calls here as well: the program
// may have had threads of a library's making at the fork.
[[noreturn]] void run_early_watcher(int sock, pid_t program) {
    if (raw_prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != program) _exit(0);
    raw_prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("velmora-reaper"));
    // Nothing of the program's is kept while it waits: its streams go to
    // the null device, every other descriptor is closed.
    if (sock <= 2) {
        int moved = fcntl(sock, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) _exit(0);
        sock = moved;
    }
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) _exit(0);
    for (int target = 0; target < 3; ++target)
        if (null_fd != target) dup2(null_fd, target);
    int keep[] = {sock};
    close_all_but(keep, 1);

    EarlyRequest request{};
    iovec part{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kEarlyDescriptors)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do got = recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof request) || request.magic != kEarlyMagic) _exit(0);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int) * kEarlyDescriptors))
        _exit(0);
    int fds[kEarlyDescriptors];
    std::memcpy(fds, CMSG_DATA(header), sizeof fds);
    if (request.body_size == 0 || request.body_size > kEarlyBodyLimit || request.argc == 0 ||
        request.argc > kEarlyBodyLimit || request.envc > kEarlyBodyLimit)
        _exit(0);

    auto* body = static_cast<char*>(map_memory(request.body_size));
    auto* pointers = static_cast<char**>(map_memory((std::size_t{request.argc} + request.envc + 2) * sizeof(char*)));
    if (!body || !pointers || !read_fully(sock, body, request.body_size)) _exit(0);
    close(sock);
    if (body[request.body_size - 1] != '\0') _exit(0);
    // Cut the body into its strings; their number must match exactly.
    const std::size_t wanted = std::size_t{2} + request.argc + request.envc;
    char* strings[4] = {};  // program, folder, first argv, first envp
    std::size_t found = 0;
    char** next_pointer = pointers;
    for (char* at = body; at < body + request.body_size; at += std::strlen(at) + 1, ++found) {
        if (found >= wanted) _exit(0);
        if (found < 2) strings[found] = at;
        else *next_pointer++ = at;
        if (found == 1 + request.argc) *next_pointer++ = nullptr;  // end of argv
    }
    if (found != wanted) _exit(0);
    *next_pointer = nullptr;  // end of envp
    const RawPlan plan{strings[0], pointers, pointers + request.argc + 1, strings[1]};
    run_watcher(plan, fds[0], fds[1], fds[2], fds[3], fds[4], program, true);
}

// The program's side: the early watcher, if there is one not yet used.
struct EarlyWatcher {
    std::mutex mutex;
    pid_t pid = -1;
    int socket = -1;

    // Takes it for one spawn; -1 if there is none.
    std::pair<pid_t, int> take() {
        std::lock_guard lock(mutex);
        return {std::exchange(pid, -1), std::exchange(socket, -1)};
    }
};

EarlyWatcher& early_watcher() {
    static EarlyWatcher* w = new EarlyWatcher;  // never destroyed: used until the process ends
    return *w;
}

void discard(pid_t pid, int sock) {
    close(sock);
    kill(pid, SIGKILL);
    wait_for_pid(pid);
}

bool send_fully(int sock, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = send(sock, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Hands the plan and the child's descriptors to the early watcher; its pid,
// or -1 when there is none or it cannot take them (the caller forks one).
pid_t hand_to_early_watcher(const ExecPlan& plan, const int (&fds)[kEarlyDescriptors]) {
    auto [pid, sock] = early_watcher().take();
    if (pid <= 0) return -1;
    std::string body;
    body.append(plan.program).push_back('\0');
    body.append(plan.working_folder).push_back('\0');
    for (const auto& a : plan.argv_storage) body.append(a).push_back('\0');
    for (const auto& e : plan.env_storage) body.append(e).push_back('\0');
    EarlyRequest request{kEarlyMagic, static_cast<std::uint32_t>(plan.argv_storage.size()),
                         static_cast<std::uint32_t>(plan.env_storage.size()), static_cast<std::uint32_t>(body.size())};
    if (body.size() > kEarlyBodyLimit) {
        discard(pid, sock);
        return -1;
    }
    iovec part{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kEarlyDescriptors)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    ssize_t sent;
    do sent = sendmsg(sock, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request) || !send_fully(sock, body.data(), body.size())) {
        discard(pid, sock);
        return -1;
    }
    close(sock);
    return pid;
}

}  // namespace

// The program's end of a watcher.
struct ChildHandles {
    pid_t watcher = -1;
    int control_fd = -1;  // closing it ends the tree
    int report_fd = -1;   // reports from the watcher, non-blocking
};

namespace {

Result<ChildProcess> fork_child(const ExecPlan& plan, int out_fd, int err_fd, bool tie_to_program) {
    int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return fail(system_error_text(errno));
    int control[2], report[2];
    if (pipe2(control, O_CLOEXEC) != 0) {
        int e = errno;
        close(in_fd);
        return fail(system_error_text(e));
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        close(in_fd);
        close(control[0]);
        close(control[1]);
        return fail(system_error_text(e));
    }
    const pid_t program = getpid();
    pid_t watcher = hand_to_early_watcher(plan, {in_fd, out_fd, err_fd, control[0], report[1]});
    if (watcher < 0) {
        watcher = fork();
        if (watcher == 0)
            run_watcher(raw_plan(plan), in_fd, out_fd, err_fd, control[0], report[1], program, tie_to_program);
    }
    const int fork_errno = errno;
    close(in_fd);
    close(control[0]);
    close(report[1]);
    if (watcher < 0) {
        close(control[1]);
        close(report[0]);
        return fail(system_error_text(fork_errno));
    }
    Report first{};
    const bool got = read_report(report[0], first);
    if (got && first.kind == kStarted) {
        fcntl(report[0], F_SETFL, fcntl(report[0], F_GETFL) | O_NONBLOCK);
        auto handles = std::make_unique<ChildHandles>();
        handles->watcher = watcher;
        handles->control_fd = control[1];
        handles->report_fd = report[0];
        return ChildProcess(static_cast<std::uint32_t>(first.value), std::move(handles));
    }
    close(control[1]);
    close(report[0]);
    wait_for_pid(watcher);
    return fail(system_error_text(got && first.kind == kStartFailed ? first.value : ECHILD));
}

ExitStatus status_from_wait(int raw) {
    if (WIFSIGNALED(raw)) return {ExitStatus::Kind::signal, static_cast<std::uint32_t>(WTERMSIG(raw))};
    return {ExitStatus::Kind::code, static_cast<std::uint32_t>(WEXITSTATUS(raw))};
}

// ---- /proc -------------------------------------------------------------------

struct ProcFacts {
    pid_t ppid = 0;
    char state = '?';
    unsigned long long start_ticks = 0;
};

std::optional<ProcFacts> read_proc_stat(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return std::nullopt;
    std::string rest = line.substr(close_paren + 1);
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == ' ') ++pos;
        std::size_t end = rest.find(' ', pos);
        if (end == std::string::npos) end = rest.size();
        if (end > pos) fields.push_back(rest.substr(pos, end - pos));
        pos = end;
    }
    // fields[0] is field 3 (state), fields[1] field 4 (ppid), fields[19]
    // field 22 (starttime, in clock ticks after boot).
    if (fields.size() < 20) return std::nullopt;
    ProcFacts f;
    f.state = fields[0].empty() ? '?' : fields[0][0];
    f.ppid = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
    f.start_ticks = std::strtoull(fields[19].c_str(), nullptr, 10);
    return f;
}

std::map<pid_t, ProcFacts> snapshot_processes() {
    std::map<pid_t, ProcFacts> all;
    DIR* dir = opendir("/proc");
    if (!dir) return all;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (auto facts = read_proc_stat(static_cast<pid_t>(pid))) all.emplace(static_cast<pid_t>(pid), *facts);
    }
    closedir(dir);
    return all;
}

bool is_dead_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }
bool is_stopped_state(char state) { return state == 'T' || state == 't' || is_dead_state(state); }

std::optional<std::chrono::system_clock::time_point> wall_time_of_ticks(unsigned long long ticks) {
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) return std::nullopt;
    // Boot moment on the wall clock: now minus time since boot (the clock
    // that /proc start times count on).
    timespec real{}, boot{};
    if (clock_gettime(CLOCK_REALTIME, &real) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
    using namespace std::chrono;
    auto boot_wall = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(real.tv_sec) + nanoseconds(real.tv_nsec) - seconds(boot.tv_sec) - nanoseconds(boot.tv_nsec)));
    auto since_boot = duration_cast<system_clock::duration>(
        nanoseconds(static_cast<long long>(ticks) * (1000000000LL / hz)));
    return boot_wall + since_boot;
}

// A process pinned by a pidfd: signals sent through it reach that process
// and never a later one that got the same pid.
class PinnedProcess {
public:
    PinnedProcess(pid_t pid, unsigned long long start_ticks) : pid_(pid), start_ticks_(start_ticks) {
        fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd_ < 0 && errno != ENOSYS) return;  // gone already
        // Only now is the pid known to stay this process; check it is still
        // the one that was looked at.
        auto facts = read_proc_stat(pid);
        valid_ = facts && facts->start_ticks == start_ticks;
    }
    PinnedProcess(PinnedProcess&& o) noexcept
        : pid_(o.pid_), start_ticks_(o.start_ticks_), fd_(o.fd_), valid_(o.valid_) {
        o.fd_ = -1;
    }
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;
    ~PinnedProcess() {
        if (fd_ >= 0) close(fd_);
    }

    bool valid() const { return valid_; }
    unsigned long long start_ticks() const { return start_ticks_; }

    void signal(int sig) const {
        if (!valid_) return;
        if (fd_ >= 0) syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0);
        else kill(pid_, sig);  // kernels without pidfds
    }

private:
    pid_t pid_;
    unsigned long long start_ticks_;
    int fd_ = -1;
    bool valid_ = false;
};

// The program and every process above it. A tree kill must never stop one
// of them: stopping an ancestor (the shell that waits for us) or ourselves
// would freeze the very exit that is running the kill.
std::set<pid_t> own_line(const std::map<pid_t, ProcFacts>& all) {
    std::set<pid_t> line;
    pid_t at = getpid();
    while (at > 0 && line.insert(at).second) {
        auto it = all.find(at);
        if (it == all.end()) break;
        at = it->second.ppid;
    }
    return line;
}

// The root and every live process below it, by parent links. Protected
// processes are neither taken nor walked through: what runs below the
// program (its web engine, its own server watcher) is not the tree's.
std::set<pid_t> tree_of(pid_t root, const std::map<pid_t, ProcFacts>& all, const std::set<pid_t>& protect) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, facts] : all) children.emplace(facts.ppid, pid);
    std::set<pid_t> tree;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        if (protect.count(p) || !tree.insert(p).second) continue;
        auto [first, last] = children.equal_range(p);
        for (auto it = first; it != last; ++it) todo.push_back(it->second);
    }
    return tree;
}

// Is a signalled process still alive (the same one, not a reused pid), or a
// live process still parented by one?
bool anything_left(const std::map<pid_t, PinnedProcess>& pinned) {
    for (const auto& [p, facts] : snapshot_processes()) {
        if (is_dead_state(facts.state)) continue;
        auto self = pinned.find(p);
        if (self != pinned.end() && self->second.start_ticks() == facts.start_ticks) return true;
        if (pinned.count(facts.ppid)) return true;
    }
    return false;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
    if (status.kind == ExitStatus::Kind::code) return exit_code_text(status.value);
    std::string text = "signal: " + std::to_string(status.value);
    if (const char* abbrev = sigabbrev_np(static_cast<int>(status.value))) text += std::string(" (SIG") + abbrev + ")";
    return text;
}

ChildProcess::ChildProcess(std::uint32_t pid, std::unique_ptr<ChildHandles> handles)
    : pid_(pid), handles_(std::move(handles)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;

// The watcher keeps running: the control pipe stays open (deliberately never
// closed) so that the tree still ends with the program, as it would have.
ChildProcess::~ChildProcess() {
    if (handles_ && handles_->report_fd >= 0) close(handles_->report_fd);
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (status_ || !handles_ || handles_->report_fd < 0) return status_;
    for (;;) {
        Report r{};
        ssize_t n = read(handles_->report_fd, &r, sizeof r);
        if (n == static_cast<ssize_t>(sizeof r)) {
            if (r.kind != kExited) continue;
            status_ = status_from_wait(r.value);
            return status_;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::optional<ExitStatus>{};
        // The watcher is gone without a word about the child.
        return fail(system_error_text(n < 0 ? errno : ECHILD));
    }
}

void ChildProcess::kill_and_wait() {
    if (!handles_) return;
    // Closing the control pipe makes the watcher end the child and all it
    // started, report the child's status and exit.
    if (handles_->control_fd >= 0) {
        close(handles_->control_fd);
        handles_->control_fd = -1;
    }
    if (handles_->report_fd >= 0) {
        fcntl(handles_->report_fd, F_SETFL, fcntl(handles_->report_fd, F_GETFL) & ~O_NONBLOCK);
        Report r{};
        while (read_report(handles_->report_fd, r))
            if (r.kind == kExited && !status_) status_ = status_from_wait(r.value);
        close(handles_->report_fd);
        handles_->report_fd = -1;
    }
    if (handles_->watcher > 0) {
        wait_for_pid(handles_->watcher);
        handles_->watcher = -1;
    }
}

Result<ChildProcess> spawn_child(const ChildSpec& spec, const OsFile& out, const OsFile& err) {
    ExecPlan plan = make_plan(spec);
    std::optional<Result<ChildProcess>> result;
    spawner().run([&](bool on_spawner) {
        result.emplace(fork_child(plan, static_cast<int>(out.native()), static_cast<int>(err.native()), on_spawner));
    });
    return std::move(*result);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

void prepare_child_processes() {
    EarlyWatcher& early = early_watcher();
    std::lock_guard lock(early.mutex);
    if (early.pid > 0) return;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    const pid_t program = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        run_early_watcher(ends[1], program);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return;
    }
    early.pid = pid;
    early.socket = ends[0];
}

void exec_self() {
    // An early watcher left unused would linger as a stranger's child.
    if (auto [pid, sock] = early_watcher().take(); pid > 0) discard(pid, sock);
    auto exe = executable_path();
    const auto& args = command_line();
    if (!exe || args.empty()) return;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe->c_str(), argv.data());
}

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
    if (pid == 0 || pid > 0x7fffffffu) return std::nullopt;
    auto facts = read_proc_stat(static_cast<pid_t>(pid));
    if (!facts) return std::nullopt;
    return wall_time_of_ticks(facts->start_ticks);
}

void kill_process_tree(std::uint32_t pid, std::optional<std::chrono::system_clock::time_point> started_by) {
    if (pid <= 1 || pid > 0x7fffffffu || pid == current_process_id()) return;
    const pid_t root = static_cast<pid_t>(pid);
    if (own_line(snapshot_processes()).count(root)) return;

    auto root_facts = read_proc_stat(root);
    if (!root_facts || is_dead_state(root_facts->state)) return;
    if (started_by) {
        auto started = wall_time_of_ticks(root_facts->start_ticks);
        if (!started || *started > *started_by) return;
    }
    const unsigned long long root_ticks = root_facts->start_ticks;

    // Rounds: freeze the whole tree with SIGSTOP (a stopped process cannot
    // fork), collect it, kill it. A later round picks up anything that
    // slipped through; each is bounded so a stuck process cannot hang us.
    std::map<pid_t, PinnedProcess> pinned;  // every process signalled so far
    for (int round = 0; round < 20; ++round) {
        // Freeze: stop what is new, wait until it is really stopped, look again.
        for (int pass = 0; pass < 200; ++pass) {
            auto all = snapshot_processes();
            // Again each time: the program's ancestry can change while the
            // tree is being ended (a parent of ours that exits).
            const auto protect = own_line(all);
            auto root_now = all.find(root);
            bool root_alive = root_now != all.end() && root_now->second.start_ticks == root_ticks;
            std::set<pid_t> tree;
            if (root_alive) tree = tree_of(root, all, protect);
            // Children of processes already signalled (reparented ones
            // included while their old parent lingers as a zombie).
            for (const auto& [p, facts] : all)
                if (pinned.count(facts.ppid)) {
                    auto sub = tree_of(p, all, protect);
                    tree.insert(sub.begin(), sub.end());
                }

            bool added = false;
            for (pid_t p : tree) {
                if (pinned.count(p)) continue;
                auto facts = all.find(p);
                if (facts == all.end() || is_dead_state(facts->second.state)) continue;
                PinnedProcess proc(p, facts->second.start_ticks);
                if (!proc.valid()) continue;
                proc.signal(SIGSTOP);
                pinned.emplace(p, std::move(proc));
                added = true;
            }
            if (!added) break;

            // Let the stops land before looking for new children.
            for (int wait = 0; wait < 50; ++wait) {
                bool all_stopped = true;
                for (const auto& [p, proc] : pinned) {
                    auto facts = read_proc_stat(p);
                    if (facts && !is_stopped_state(facts->state)) all_stopped = false;
                }
                if (all_stopped) break;
                sleep_ms(1);
            }
        }

        for (const auto& [p, proc] : pinned) proc.signal(SIGKILL);

        // Done when nothing signalled still lives and nothing lives under it.
        for (int wait = 0; wait < 100; ++wait) {
            if (!anything_left(pinned)) return;
            sleep_ms(1);
        }
    }
}

}  // namespace velmora::platform
