// The watcher process between the program and a server child: what the
// spawning side hands it and what it reports back. See
// process_watcher_linux.cpp for how it keeps the child's whole tree.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::platform::watcher {

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are allowed.
struct ExecPlan {
    std::string program;
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string working_folder;
    // Given to the child when the watcher itself is told to end (SIGTERM,
    // SIGINT, SIGHUP): SIGTERM to it after half, the tree ended after all.
    std::uint32_t stop_grace_ms = 0;
};

// Written by the program into the control pipe: send SIGTERM to the child.
constexpr char kStopRequest = 'T';

// What the watcher tells the program, one fixed-size record per write (a
// pipe write of this size is atomic).
struct Report {
    std::int32_t kind;
    std::int32_t value;
};
constexpr std::int32_t kStarted = 1;      // value: the child's pid
constexpr std::int32_t kStartFailed = 2;  // value: errno
constexpr std::int32_t kExited = 3;       // value: the child's raw wait status

// The descriptors a watcher takes over: the child's standard streams, the
// read end of the control pipe (its closing ends the tree), the write end
// of the report pipe and, when not -1, the folder the child starts in
// (fchdir; the plan's working folder path is then not used).
struct WatcherFds {
    int in;
    int out;
    int err;
    int control;
    int report;
    int folder = -1;
};

// Starts a watcher that runs `plan` with `fds`: the early watcher when one
// is waiting, a fresh fork otherwise. `tie_to_program` asks for the
// parent-death signal (only meaningful on the spawner thread). Its pid, or
// -1 with errno set. The caller still closes its copies of `fds`.
pid_t start_watcher(const ExecPlan& plan, const WatcherFds& fds, bool tie_to_program);

// One whole report, blocking unless the descriptor is not; false at
// end-of-file or on an error.
bool read_report(int fd, Report& r);

void wait_for_pid(pid_t pid);

// Forks the early watcher if there is none yet (see the .cpp).
void prepare_early_watcher();

// Ends an early watcher that was never used.
void drop_early_watcher();

}  // namespace velmora::platform::watcher
