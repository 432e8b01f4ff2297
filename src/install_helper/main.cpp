// velmora-install-update: installs a Velmora update package as root, run by
// the program through pkexec (or directly when the program runs as root).
// It installs only a private copy whose SHA-256 is the one the program
// computed over the package it verified, so a package replaced in the
// user's folder after the verification is refused.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install_helper/install_helper_contract.h"
#include "install_helper/install_request.h"
#include "install_helper/private_package_copy.h"

using namespace velmora::install_helper;

namespace {

// A folder owned by root that nobody else may rename or empty (sticky); the
// copy's own folder in it is root's alone.
constexpr const char* kPrivateCopyParent = "/tmp";

// The package manager with a fixed environment, standard input from
// /dev/null (nobody can answer a question; -y covers apt-get's), default
// signal handling. Returns its exit status as the helper passes it on.
int run_package_manager(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};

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

    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) {
        std::fprintf(stderr, "velmora-install-update: cannot start %s: %s\n", argv[0], std::strerror(error));
        return kExitCannotStart;
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return kExitCannotStart;
    }
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing of the caller's environment is used: pkexec cleans it, a
    // direct start as root does not.
    clearenv();
    umask(077);

    std::string error;
    const auto request = parse_install_request(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!request) {
        std::fprintf(stderr, "velmora-install-update: %s\n", error.c_str());
        return kExitBadArguments;
    }

    PrivateCopy copy;
    if (int failed = copy_package_privately(request->package, kPrivateCopyParent, copy, error)) {
        std::fprintf(stderr, "velmora-install-update: %s\n", error.c_str());
        return failed;
    }
    int status = check_package_digest(copy.file, request->digest, error);
    if (status != 0) {
        std::fprintf(stderr, "velmora-install-update: %s\n", error.c_str());
    } else {
        const bool have_apt_get = access(kAptGet, X_OK) == 0;
        status = run_package_manager(package_manager_argv(copy.file, have_apt_get, request->allow_downgrades));
    }
    remove_private_copy(copy);
    return status;
}
