// Ending a process tree on Linux, and a process's start time: the tree is
// found through /proc by parent links, each process pinned by a pidfd
// before it is signalled so that a reused pid is never hit.
#include "platform/process.h"
#include "platform/linux/process_tree_linux.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora::platform {
namespace {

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

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
    if (pid == 0 || pid > 0x7fffffffu) return std::nullopt;
    auto facts = read_proc_stat(static_cast<pid_t>(pid));
    if (!facts) return std::nullopt;
    return wall_time_of_ticks(facts->start_ticks);
}

std::vector<std::uint32_t> live_processes_below(std::uint32_t root) {
    std::vector<std::uint32_t> below;
    if (root <= 1 || root > 0x7fffffffu) return below;
    const auto all = snapshot_processes();
    std::set<pid_t> protect = own_line(all);
    protect.erase(static_cast<pid_t>(root));
    for (pid_t p : tree_of(static_cast<pid_t>(root), all, protect)) {
        if (p == static_cast<pid_t>(root)) continue;
        auto facts = all.find(p);
        if (facts != all.end() && !is_dead_state(facts->second.state)) below.push_back(static_cast<std::uint32_t>(p));
    }
    return below;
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
