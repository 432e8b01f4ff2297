/*
 * Starts a system tool with posix_spawn under a PATH-only environment, default signal
 * dispositions, an empty signal mask and standard input from /dev/null, optionally captures its
 * standard output through a pipe, then waits and maps its status to one exit code.
 */
#include "install_helper/helper_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/install_helper_contract.h"

namespace velmora::install_helper {

int run_tool(const std::vector<std::string>& args, std::string* output) {
    std::vector<char*> argv;
    // posix_spawn takes non-const pointers but does not modify the strings; `args` stays alive for
    // the whole call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};

    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC keeps the read end out of the child; the dup2 file action gives the child an
    // inheritable copy of the write end as its standard output.
    if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "velmora-install-update: cannot make a pipe: %s\n", std::strerror(errno));
        return kExitCannotStart;
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror(error) below.
    const int error = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write end must close, or read would never see end of file after the child
    // exits.
    if (output) close(pipe_fds[1]);
    if (error != 0) {
        if (output) close(pipe_fds[0]);
        std::fprintf(stderr, "velmora-install-update: cannot start %s: %s\n", argv[0], std::strerror(error));
        return kExitCannotStart;
    }
    if (output) {
        output->clear();
        char buf[4096];
        for (;;) {
            const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Past 64 KiB the bytes are still read and dropped, so the child never blocks on a
            // full pipe.
            const std::size_t room = output->size() < 65536 ? 65536 - output->size() : 0;
            output->append(buf, static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room);
        }
        close(pipe_fds[0]);
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return kExitCannotStart;
    }
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    // A killed child reports 128 plus the signal number, so SIGKILL gives 137.
    return 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
}

}  // namespace velmora::install_helper
