#include "platform/installer_launch.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/utf8.h"
#include "common/install_helper_contract.h"
#include "package_install_command.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

extern char** environ;

namespace velmora::platform {
namespace {

bool executable(const char* path) { return access(path, X_OK) == 0; }

// Starts argv[0] (an absolute path) with default signal handling and no
// blocked signals, whatever the toolkit set up in this process; standard
// output and error are shared with the program.
Result<pid_t> spawn_program(const std::vector<std::string>& args, bool new_session, bool stdin_from_null) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_from_null) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) return fail("could not start " + args[0] + ": " + os_error_text(error));
    return pid;
}

}  // namespace

std::optional<std::string> system_root() {
    auto value = env_var("SYSTEMROOT");
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::string os_error_text(int code) { return system_error_text(code); }

Result<void> start_installer(const std::string&, const std::string&, const ShellFailureText&) {
    return fail("Windows installers cannot be started on Linux");
}

Result<void> install_system_package(const std::filesystem::path& package, std::string_view signature) {
    const PackageInstallFacts facts{geteuid() == 0, executable(install_helper::kInstallHelperPath),
                                    executable(kPkexec)};
    auto argv = package_install_argv(package, signature, facts);
    if (!argv) return argv.error();
    // Nobody can answer a question on standard input; -y covers apt-get's.
    auto pid = spawn_program(*argv, /*new_session=*/false, /*stdin_from_null=*/true);
    if (!pid) return pid.error();
    int raw = 0;
    while (waitpid(*pid, &raw, 0) < 0) {
        if (errno != EINTR) return fail("could not wait for the install helper: " + os_error_text(errno));
    }
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return {};
    if (WIFSIGNALED(raw))
        return fail("the update was not installed (" + (*argv)[0] + ", signal " + std::to_string(WTERMSIG(raw)) + ")");
    return fail("the update was not installed: " + package_install_failure(WEXITSTATUS(raw)));
}

Result<void> start_installed_program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kInstalledProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    // A session of its own: the new program outlives this one, which ends
    // right after, and whatever started this one.
    auto pid = spawn_program(argv, /*new_session=*/true, /*stdin_from_null=*/false);
    if (!pid) return pid.error();
    return {};
}

void exit_for_installer() { _exit(0); }

}  // namespace velmora::platform
