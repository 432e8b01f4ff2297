// Child processes: start with redirected output, ask whether one has ended,
// end one, end a whole process tree, and the facts needed for that.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/file_owner.h"
#include "platform/files.h"

namespace velmora::platform {

struct ExitStatus {
    enum class Kind { code, signal };
    Kind kind = Kind::code;
    std::uint32_t value = 0;  // exit code, or signal number
};

// "exit code: N", or "exit code: 0x..." (lower-case hex) when the top bit is
// set, as Windows status codes such as 0xc0000005 read best that way.
inline std::string exit_code_text(std::uint32_t code) {
    if (code < 0x80000000u) return "exit code: " + std::to_string(code);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (int shift = 28; shift >= 0; shift -= 4) {
        unsigned d = (code >> shift) & 0xF;
        if (!hex.empty() || d != 0) hex.push_back(digits[d]);
    }
    return "exit code: 0x" + hex;
}

// Codes as exit_code_text; signals as "signal: N (SIGNAME)".
std::string exit_status_text(const ExitStatus& status);

// What request_stop sends, for the log.
#ifdef _WIN32
inline constexpr const char* kStopRequestName = "CTRL_BREAK";
#else
inline constexpr const char* kStopRequestName = "SIGTERM";
#endif

struct ChildSpec {
    std::filesystem::path program;        // absolute
    std::vector<std::string> args;        // after the program name
    std::filesystem::path working_folder;
    // Added to the inherited environment, replacing values of the same name.
    std::vector<std::pair<std::string, std::string>> extra_env;
    // When set, `working_folder` as it was checked: Linux starts the child
    // in the held descriptor; Windows keeps the chain held (by the caller)
    // until the child has started.
    const HeldFolder* held_working_folder = nullptr;
    // How long the child is given to end when the system, rather than the
    // program, asks its watcher to end (Linux: SIGTERM/SIGHUP to it).
    std::chrono::milliseconds stop_grace{0};
};

struct ChildHandles;  // backend-defined

// Names a started child's process tree for questions asked later without
// the ChildProcess itself (which a lock guards): which processes belong to
// it now. Linux: the watcher's pid, whose descendants are the tree; Windows:
// the job's handle, or, when the child could not be put into a job, the
// child alone (`pid`). Cheap to copy.
struct ProcessTreeId {
    std::uintptr_t value = 0;
    std::uint32_t pid = 0;
};

// A started child. Dropping it releases the program's handles without
// stopping it; on Linux its processes still end when the program ends.
class ChildProcess {
public:
    ChildProcess(std::uint32_t pid, std::unique_ptr<ChildHandles> handles);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t pid() const { return pid_; }
    ProcessTreeId tree_id() const;

    // Without waiting: the exit status once it has ended, nullopt while it
    // runs. The failure text is the system error text.
    Result<std::optional<ExitStatus>> try_wait();

    // Asks it to end, first gently: closes its standard input, a pipe whose
    // write end only the program holds, so a server that reads it sees its
    // end. Safe to repeat.
    void close_input();

    // Asks it to end more firmly, without forcing it: SIGTERM to the child
    // itself (Linux), CTRL_BREAK to its process group (Windows). Nothing when
    // it has ended already.
    void request_stop();

    // Ends it forcibly, together with every process it started that is
    // still running (helpers that outlived it included), and waits for them;
    // errors ignored. Safe to repeat.
    void kill_and_wait();

private:
    std::uint32_t pid_ = 0;
    std::unique_ptr<ChildHandles> handles_;
    std::optional<ExitStatus> status_;
};

// Starts the child with standard input from a pipe whose write end only the
// program holds (see close_input) and standard output and error on the given
// files and no other inherited descriptor;
// no terminal or console is attached. Everything the child starts stays tied
// to it: it ends with kill_and_wait and, however the program itself ends,
// with the program. The failure text is the system error text.
Result<ChildProcess> spawn_child(const ChildSpec& spec, const OsFile& out, const OsFile& err);

std::uint32_t current_process_id();

// Called first thing in the program, while it is small and has one thread:
// readies what the first spawn_child needs, so that starting the server
// later costs neither a copy of the grown program nor its memory. Optional;
// without it spawn_child works the same.
void prepare_child_processes();

// Replaces the program with a new run of its own executable, with the same
// arguments (the restart after exit). Returns only when that failed.
void exec_self();

// When the process started, on the wall clock; nullopt if there is no such
// process or it cannot be read.
std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid);

// Forcibly ends the process and all its descendants, leaving none behind
// (like taskkill /PID pid /T /F). With `started_by`, nothing is done unless
// the process started no later than that moment: a pid recorded in a file
// may since have been reused by an unrelated process. Never stops or kills
// pid 0, 1, the program itself or any process above it, and never walks
// through them: a pid naming one of them ends nothing of theirs. Errors are
// ignored.
void kill_process_tree(std::uint32_t pid,
                       std::optional<std::chrono::system_clock::time_point> started_by = std::nullopt);

}  // namespace velmora::platform
