// The watcher ("velmora-reaper"): a process between the program and the
// server child that the program forks and that forks the child.
//
// It is a child subreaper (PR_SET_CHILD_SUBREAPER): whatever the child
// starts and leaves behind (workers, daemons that detach into a session of
// their own) is reparented to it rather than to init, so it always knows the
// whole tree. It holds the read end of a pipe whose write end only the
// program holds; when the program ends in any way, SIGKILL included, the
// kernel closes that end, the watcher sees end-of-file, ends every process
// below it and exits. The program asks for the same by closing the pipe,
// and for a SIGTERM to the child by writing kStopRequest into it. SIGTERM,
// SIGINT or SIGHUP to the watcher itself give the child a grace first. A
// second pipe carries the child's pid, a failed exec's errno and the child's
// wait status back to the program.
//
// The program is multi-threaded when it forks, so the watcher runs only
// async-signal-safe code: raw system calls, no allocation, no locks, no
// stdio. Everything it needs (argument and environment arrays) is prepared
// before the fork and only read afterwards.
#include "platform/linux/process_watcher_linux.h"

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
#include <cstring>
#include <mutex>
#include <utility>

namespace velmora::platform::watcher {
namespace {

// What the watcher and the child read of a plan: plain pointers, so a plan
// received by the early watcher (below) serves as well as one prepared by
// the program.
struct RawPlan {
    const char* program;
    char* const* argv;  // null-terminated
    char* const* envp;  // null-terminated
    const char* working_folder;  // "" for the program's own
    std::uint32_t stop_grace_ms;
};

RawPlan raw_plan(const ExecPlan& plan) {
    return {plan.program.c_str(), plan.argv.data(), plan.envp.data(), plan.working_folder.c_str(), plan.stop_grace_ms};
}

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

long long monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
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
[[noreturn]] void run_child(const RawPlan& plan, int in_fd, int out_fd, int err_fd, int folder_fd, int exec_fd,
                            pid_t watcher) {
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
    // The folder that was checked, even if its path names another by now.
    if (folder_fd >= 0) {
        if (fchdir(folder_fd) != 0) exec_failed(exec_fd);
    } else if (plan.working_folder[0] != '\0' && chdir(plan.working_folder) != 0) {
        exec_failed(exec_fd);
    }
    int keep[] = {exec_fd};
    close_all_but(keep, 1);
    execve(plan.program, plan.argv, plan.envp);
    exec_failed(exec_fd);
}

[[noreturn]] void run_watcher(const RawPlan& plan, int in_fd, int out_fd, int err_fd, int control_fd, int report_fd,
                              int folder_fd, pid_t program, bool tie_to_program) {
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
    int* mine[] = {&in_fd, &out_fd, &err_fd, &control_fd, &report_fd, &folder_fd};
    for (int* fd : mine) {
        if (*fd > 2 || *fd < 0) continue;
        int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            send_report(report_fd, kStartFailed, errno);
            _exit(1);
        }
        *fd = moved;
    }
    for (int target = 0; target < 3; ++target) dup2(in_fd, target);
    int keep[] = {in_fd, out_fd, err_fd, control_fd, report_fd, folder_fd};
    close_all_but(keep, folder_fd >= 0 ? 6 : 5);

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
        run_child(plan, in_fd, out_fd, err_fd, folder_fd, exec_pipe[1], w.self);
    }
    const int fork_errno = errno;
    close(exec_pipe[1]);
    close(in_fd);
    close(out_fd);
    close(err_fd);
    if (folder_fd >= 0) close(folder_fd);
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

    // Told to end by the system (SIGTERM, SIGINT, SIGHUP: a logout signals
    // every process) the child gets the program's grace: SIGTERM after half
    // of it, its tree ended after all of it or as soon as it has ended. The
    // program's end (end-of-file on the control pipe, its SIGKILL included)
    // still ends everything at once.
    long long asked_at = -1;
    bool term_sent = false;
    const long long grace = plan.stop_grace_ms;
    for (;;) {
        int timeout = -1;
        if (asked_at >= 0) {
            const long long now = monotonic_ms();
            if (!term_sent && now >= asked_at + grace / 2) {
                if (!w.child_reported) kill(w.child, SIGTERM);
                term_sent = true;
            }
            if (now >= asked_at + grace) break;
            const long long next = term_sent ? asked_at + grace : asked_at + grace / 2;
            timeout = static_cast<int>(next - now);
        }
        pollfd fds[2] = {{control_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        bool stop = false;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                if (info.ssi_signo != SIGCHLD && asked_at < 0) asked_at = monotonic_ms();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char got_bytes[64];
            ssize_t got = read(control_fd, got_bytes, sizeof got_bytes);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) stop = true;  // the program closed it, or died
            // The program asks for SIGTERM to the child; sent only while the
            // child is not reaped, so its pid cannot belong to another.
            for (ssize_t i = 0; i < got; ++i)
                if (got_bytes[i] == kStopRequest && !w.child_reported) kill(w.child, SIGTERM);
        }
        if (stop) break;
        // Nothing below us any more (the child has ended and left nothing
        // behind): nothing can appear later either.
        if (!reap(w)) _exit(0);
        // Asked to end and the child has: what it left goes now.
        if (asked_at >= 0 && w.child_reported) break;
    }
    end_everything_below(w);
    _exit(0);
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
    std::uint32_t stop_grace_ms;
};
constexpr std::uint32_t kEarlyMagic = 0x766c7731;  // "vlw1"
constexpr int kEarlyDescriptors = 6;               // in, out, err, control, report[, folder]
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
    // Without a folder to start in, one descriptor fewer.
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        (header->cmsg_len != CMSG_LEN(sizeof(int) * kEarlyDescriptors) &&
         header->cmsg_len != CMSG_LEN(sizeof(int) * (kEarlyDescriptors - 1))))
        _exit(0);
    int fds[kEarlyDescriptors] = {-1, -1, -1, -1, -1, -1};
    std::memcpy(fds, CMSG_DATA(header), header->cmsg_len - CMSG_LEN(0));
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
    const RawPlan plan{strings[0], pointers, pointers + request.argc + 1, strings[1], request.stop_grace_ms};
    run_watcher(plan, fds[0], fds[1], fds[2], fds[3], fds[4], fds[5], program, true);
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
                         static_cast<std::uint32_t>(plan.env_storage.size()), static_cast<std::uint32_t>(body.size()),
                         plan.stop_grace_ms};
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
    const int count = fds[kEarlyDescriptors - 1] >= 0 ? kEarlyDescriptors : kEarlyDescriptors - 1;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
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

pid_t start_watcher(const ExecPlan& plan, const WatcherFds& fds, bool tie_to_program) {
    const pid_t program = getpid();
    const int handed[kEarlyDescriptors] = {fds.in, fds.out, fds.err, fds.control, fds.report, fds.folder};
    pid_t watcher = hand_to_early_watcher(plan, handed);
    if (watcher >= 0) return watcher;
    watcher = fork();
    if (watcher == 0)
        run_watcher(raw_plan(plan), fds.in, fds.out, fds.err, fds.control, fds.report, fds.folder, program,
                    tie_to_program);
    return watcher;
}

void prepare_early_watcher() {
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

void drop_early_watcher() {
    // Left unused it would linger, as a stranger's child after an exec.
    if (auto [pid, sock] = early_watcher().take(); pid > 0) discard(pid, sock);
}

}  // namespace velmora::platform::watcher
