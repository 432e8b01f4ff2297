// Starting a child process on Linux and following it: the spawner thread,
// the plan handed to a watcher process (process_watcher_linux.cpp), and the
// program's end of that watcher (exit status, kill and wait).
//
// The fork happens on one spawner thread that is never ended: the watcher
// also asks for a parent-death signal, which is tied to the forking *thread*,
// as a second way to learn that the program is gone.
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/linux/process_watcher_linux.h"
#include "platform/paths.h"

extern char** environ;

namespace velmora::platform {

using watcher::ExecPlan;
using watcher::kExited;
using watcher::kStarted;
using watcher::kStartFailed;
using watcher::read_report;
using watcher::Report;
using watcher::start_watcher;
using watcher::wait_for_pid;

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

ExecPlan make_plan(const ChildSpec& spec) {
    ExecPlan plan;
    plan.program = spec.program.string();
    plan.working_folder = spec.working_folder.string();
    plan.stop_grace_ms = static_cast<std::uint32_t>(spec.stop_grace.count() > 0 ? spec.stop_grace.count() : 0);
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

}  // namespace

// The program's end of a watcher.
struct ChildHandles {
    pid_t watcher = -1;
    int control_fd = -1;  // closing it ends the tree; a kStopRequest byte asks for SIGTERM
    int report_fd = -1;   // reports from the watcher, non-blocking
    int input_fd = -1;    // the write end of the child's standard input
};

namespace {

Result<ChildProcess> fork_child(const ExecPlan& plan, int out_fd, int err_fd, int folder_fd, bool tie_to_program) {
    // The child's standard input: a pipe whose write end stays with the
    // program alone (close-on-exec, and every watcher closes what it does
    // not keep), so its end means "Velmora asks you to stop".
    int input[2], control[2], report[2];
    if (pipe2(input, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    if (pipe2(control, O_CLOEXEC) != 0) {
        int e = errno;
        close(input[0]);
        close(input[1]);
        return fail(system_error_text(e));
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        close(input[0]);
        close(input[1]);
        close(control[0]);
        close(control[1]);
        return fail(system_error_text(e));
    }
    const pid_t watcher =
        start_watcher(plan, {input[0], out_fd, err_fd, control[0], report[1], folder_fd}, tie_to_program);
    const int fork_errno = errno;
    close(input[0]);
    close(control[0]);
    close(report[1]);
    if (watcher < 0) {
        close(input[1]);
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
        handles->input_fd = input[1];
        return ChildProcess(static_cast<std::uint32_t>(first.value), std::move(handles));
    }
    close(input[1]);
    close(control[1]);
    close(report[0]);
    wait_for_pid(watcher);
    return fail(system_error_text(got && first.kind == kStartFailed ? first.value : ECHILD));
}

ExitStatus status_from_wait(int raw) {
    if (WIFSIGNALED(raw)) return {ExitStatus::Kind::signal, static_cast<std::uint32_t>(WTERMSIG(raw))};
    return {ExitStatus::Kind::code, static_cast<std::uint32_t>(WEXITSTATUS(raw))};
}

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

// The watcher keeps running: the control pipe and the child's input stay
// open (deliberately never closed) so that the tree still ends with the
// program, as it would have, and the child is not asked to stop.
ChildProcess::~ChildProcess() {
    if (handles_ && handles_->report_fd >= 0) close(handles_->report_fd);
}

// The watcher is the subreaper of the tree: everything below it is the
// child's, however reparented.
ProcessTreeId ChildProcess::tree_id() const {
    return {handles_ && handles_->watcher > 0 ? static_cast<std::uintptr_t>(handles_->watcher) : 0, pid_};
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

void ChildProcess::close_input() {
    if (!handles_ || handles_->input_fd < 0) return;
    close(handles_->input_fd);
    handles_->input_fd = -1;
}

void ChildProcess::request_stop() {
    if (!handles_ || handles_->control_fd < 0 || status_) return;
    // The watcher signals the child only while it has not reaped it, so the
    // signal can never reach a process that got its pid later.
    // A watcher that is gone must not cost the program a SIGPIPE: blocked
    // on this thread for the write, and a pending one taken away after.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    const char request = watcher::kStopRequest;
    ssize_t n;
    do n = write(handles_->control_fd, &request, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EPIPE) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void ChildProcess::kill_and_wait() {
    if (!handles_) return;
    close_input();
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
        const int folder_fd = spec.held_working_folder && spec.held_working_folder->folder.valid()
                                  ? static_cast<int>(spec.held_working_folder->folder.native())
                                  : -1;
        result.emplace(
            fork_child(plan, static_cast<int>(out.native()), static_cast<int>(err.native()), folder_fd, on_spawner));
    });
    return std::move(*result);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

void prepare_child_processes() { watcher::prepare_early_watcher(); }

void exec_self() {
    // An early watcher left unused would linger as a stranger's child.
    watcher::drop_early_watcher();
    auto exe = executable_path();
    const auto args = restart_arguments();
    if (!exe || args.empty()) return;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe->c_str(), argv.data());
}

}  // namespace velmora::platform
