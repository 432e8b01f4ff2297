// Test-only program for the process tests: runs the process layer in a
// process of its own, where a fault may freeze or kill it without taking the
// test with it.
//
//   process_probe ancestors N...   ends the tree of its N-th ancestor (0 is
//                                  itself, 1 its parent, ...) as a stop would
//                                  for a runtime.json pid written just now;
//                                  then prints "probe survived"
//   process_probe spawn TOKEN SCRIPT
//                                  starts /bin/sh -c SCRIPT as a server child
//                                  with VL_TREE_TOKEN=TOKEN, prints "ready"
//                                  and waits to be killed
//   process_probe spawn-early TOKEN SCRIPT
//                                  the same through the early watcher,
//                                  readied first thing as the program does
//   process_probe early-idle SECONDS
//                                  readies the early watcher, prints "ready",
//                                  sleeps SECONDS and exits without a child
//   process_probe pid-zero         leads a process group of its own with a
//                                  second member, ends the tree of pid 0,
//                                  prints "probe survived" and, if the
//                                  member still runs, "group member alive"
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace {

using namespace velmora;
using namespace velmora::platform;

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    return static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spawn-early" || mode == "early-idle") prepare_child_processes();
    if (mode == "early-idle" && argc == 3) {
        std::printf("ready\n");
        std::fflush(stdout);
        sleep(static_cast<unsigned>(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "spawn-early") mode = "spawn";
    if (mode == "ancestors") {
        for (int i = 2; i < argc; ++i) {
            pid_t target = getpid();
            for (int up = std::atoi(argv[i]); up > 0; --up) target = parent_of(target);
            kill_process_tree(static_cast<std::uint32_t>(target), std::chrono::system_clock::now());
        }
        std::printf("probe survived\n");
        return 0;
    }
    if (mode == "pid-zero" && argc == 2) {
        if (setpgid(0, 0) != 0) return 2;
        const pid_t member = fork();
        if (member == 0) {
            // Never outlives the probe, whatever ends it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() == 1) _exit(0);
            for (;;) pause();
        }
        if (member < 0) return 2;
        kill_process_tree(0);
        kill_process_tree(0, std::chrono::system_clock::now());
        std::printf("probe survived\n");
        int status = 0;
        if (waitpid(member, &status, WNOHANG) == 0) std::printf("group member alive\n");
        std::fflush(stdout);
        kill(member, SIGKILL);
        waitpid(member, nullptr, 0);
        return 0;
    }
    if (mode == "spawn" && argc == 4) {
        auto out = open_for_append("/dev/null");
        auto err = out ? duplicate_file(*out) : Result<OsFile>(fail("no output"));
        if (!out || !err) return 2;
        ChildSpec spec{"/bin/sh", {"-c", argv[3]}, "/", {{"VL_TREE_TOKEN", argv[2]}}};
        auto child = spawn_child(spec, *out, *err);
        if (!child) {
            std::fprintf(stderr, "%s\n", child.message().c_str());
            return 3;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    std::fprintf(stderr, "usage: process_probe ancestors N... | spawn[-early] TOKEN SCRIPT | early-idle SECONDS | pid-zero\n");
    return 2;
}
