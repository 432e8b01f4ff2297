// Child processes on Linux: fork/exec from a long-lived thread, waitpid,
// and ending a process tree found through /proc.
//
// Why fork from a thread of its own: the child asks the kernel to kill it
// when its parent goes away (PR_SET_PDEATHSIG), so that a crash or a SIGKILL
// of the program does not leave the server running unseen. That signal is
// tied to the *thread* that forked, not to the process. The server-start
// thread ends right after the start, which would kill the server with it, so
// every fork happens on one spawner thread that is never ended: the signal
// then fires only when the whole program is gone.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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

// dup2 that also works when the descriptor is already in place (dup2 onto
// itself would keep its close-on-exec flag).
bool move_to(int fd, int target) {
    if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

[[noreturn]] void child_fail(int report_fd) {
    int e = errno;
    while (write(report_fd, &e, sizeof e) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// In the child, between fork and exec.
[[noreturn]] void run_child(const ExecPlan& plan, int in_fd, int out_fd, int err_fd, int report_fd, pid_t parent,
                            bool tie_to_parent) {
    if (tie_to_parent) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd);
        if (getppid() != parent) _exit(127);  // the parent is already gone
    }
    // A session of its own: no controlling terminal, and a Ctrl+C meant for
    // the program does not reach the server directly.
    setsid();
    // Start with default signal handling and nothing blocked, whatever the
    // toolkit set up in this process.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // out and err may sit on 0..2 themselves; move them out of the way first.
    int fds[3] = {in_fd, out_fd, err_fd};
    for (int& fd : fds) {
        if (fd <= 2) {
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) child_fail(report_fd);
            fd = moved;
        }
    }
    for (int target = 0; target < 3; ++target)
        if (!move_to(fds[target], target)) child_fail(report_fd);

    if (!plan.working_folder.empty() && chdir(plan.working_folder.c_str()) != 0) child_fail(report_fd);
    execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    child_fail(report_fd);
}

Result<ChildProcess> fork_child(const ExecPlan& plan, int out_fd, int err_fd, bool tie_to_parent) {
    int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return fail(system_error_text(errno));
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        close(in_fd);
        return fail(system_error_text(e));
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) run_child(plan, in_fd, out_fd, err_fd, report[1], parent, tie_to_parent);
    int fork_errno = errno;
    close(in_fd);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return fail(system_error_text(fork_errno));
    }
    // The pipe closes on a successful exec; otherwise it carries the errno.
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(system_error_text(child_errno));
    }
    return ChildProcess(static_cast<std::uint32_t>(pid), pid);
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

// The root and every live process below it, by parent links.
std::set<pid_t> tree_of(pid_t root, const std::map<pid_t, ProcFacts>& all) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, facts] : all) children.emplace(facts.ppid, pid);
    std::set<pid_t> tree;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        if (!tree.insert(p).second) continue;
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

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), handle_(other.handle_), status_(other.status_) {
    other.handle_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    pid_ = other.pid_;
    handle_ = other.handle_;
    status_ = other.status_;
    other.handle_ = -1;
    return *this;
}

// Nothing to release: a pid is not a handle. A child dropped unreaped stays
// a zombie until the program ends, which is what "release without stopping"
// amounts to here.
ChildProcess::~ChildProcess() = default;

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (status_ || handle_ < 0) return status_;
    int raw = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(handle_), &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(system_error_text(errno));
    if (r == 0) return std::optional<ExitStatus>{};
    status_ = status_from_wait(raw);
    return status_;
}

void ChildProcess::kill_and_wait() {
    // Once reaped, the pid may belong to someone else: never signal it then.
    if (status_ || handle_ < 0) return;
    kill(static_cast<pid_t>(handle_), SIGKILL);
    int raw = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(handle_), &raw, 0);
    } while (r < 0 && errno == EINTR);
    if (r > 0) status_ = status_from_wait(raw);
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

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
    if (pid == 0 || pid > 0x7fffffffu) return std::nullopt;
    auto facts = read_proc_stat(static_cast<pid_t>(pid));
    if (!facts) return std::nullopt;
    return wall_time_of_ticks(facts->start_ticks);
}

void kill_process_tree(std::uint32_t pid, std::optional<std::chrono::system_clock::time_point> started_by) {
    if (pid <= 1 || pid > 0x7fffffffu || pid == current_process_id()) return;
    const pid_t root = static_cast<pid_t>(pid);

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
            auto root_now = all.find(root);
            bool root_alive = root_now != all.end() && root_now->second.start_ticks == root_ticks;
            std::set<pid_t> tree;
            if (root_alive) tree = tree_of(root, all);
            // Children of processes already signalled (reparented ones
            // included while their old parent lingers as a zombie).
            for (const auto& [p, facts] : all)
                if (pinned.count(facts.ppid)) {
                    auto sub = tree_of(p, all);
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
