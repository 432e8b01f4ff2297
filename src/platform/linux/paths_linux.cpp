/*
 * Answers where the running program, its resources and the user's data and cache folders are on
 * Linux, and keeps the command line for later reads. executable_path reads the /proc/self/exe
 * link; program_folder and resource_folder are derived from it, so they fail exactly when it does.
 * The data and cache folders come from the XDG variables, falling back to folders under HOME.
 * command_line and native_command_line return the same stored vector, which stays empty until
 * set_command_line has run.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {
// A function-local static, so the storage exists on first use, even before set_command_line fills
// it.
std::vector<std::string>& args_storage() {
    static std::vector<std::string> args;
    return args;
}

// Only a set, non-empty, absolute value counts: a relative value such as "share" is treated as
// unset, and `out` is left untouched whenever false is returned.
bool absolute_env(const char* name, fs::path& out) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return false;
    out = v;
    return true;
}
}  // namespace

void set_command_line(int argc, char** argv) {
    auto& args = args_storage();
    args.assign(argv, argv + argc);
}

const std::vector<std::string>& command_line() { return args_storage(); }

const std::vector<NativeText>& native_command_line() { return args_storage(); }

Result<fs::path> executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("Could not determine the program's path: " + ec.message());
    // Once the running file has been replaced (a package upgrade unpacked a
    // new one, whatever came after), the link reads "<path> (deleted)". The
    // program at that path is the one to start again, not a name that no
    // longer exists. A file really named so is told apart by its identity.
    static constexpr std::string_view kDeleted = " (deleted)";
    const std::string text = p.string();
    // The strict size check keeps at least one character of path: "/usr/bin/velmora (deleted)"
    // becomes "/usr/bin/velmora", while " (deleted)" alone is left as it is.
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
        struct stat running {}, named {};
        // stat on /proc/self/exe reaches the running file even after it was unlinked, so matching
        // device and inode means the suffixed name really is that file and is kept.
        const bool same = stat("/proc/self/exe", &running) == 0 && stat(p.c_str(), &named) == 0 &&
                          running.st_dev == named.st_dev && running.st_ino == named.st_ino;
        if (!same) p = text.substr(0, text.size() - kDeleted.size());
    }
    return p;
}

Result<fs::path> program_folder() {
    auto exe = executable_path();
    if (!exe) return exe.error();
    return exe->parent_path();
}

Result<fs::path> resource_folder() {
    auto dir = program_folder();
    if (!dir) return dir.error();
    // A program in a bin folder finds its resources beside it: /usr/bin gives /usr/lib/velmora.
    // Any other folder, a build folder for instance, is its own resource folder.
    if (dir->filename() == "bin") return dir->parent_path() / "lib" / "velmora";
    return dir;
}

Result<fs::path> local_data_folder(std::string_view identifier) {
    fs::path base;
    if (!absolute_env("XDG_DATA_HOME", base)) {
        fs::path home;
        if (!absolute_env("HOME", home)) return fail("Could not determine the local data folder.");
        base = home / ".local" / "share";
    }
    return base / fs::path(std::string(identifier));
}

Result<fs::path> local_cache_folder(std::string_view identifier) {
    fs::path base;
    if (!absolute_env("XDG_CACHE_HOME", base)) {
        fs::path home;
        if (!absolute_env("HOME", home)) return fail("Could not determine the local cache folder.");
        base = home / ".cache";
    }
    return base / fs::path(std::string(identifier));
}

Result<fs::path> current_folder() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec) return fail(ec.message());
    return p;
}

std::optional<std::string> env_var(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<NativeText> env_native(std::string_view name) { return env_var(name); }

// Unlike the XDG variables, TMPDIR is taken whenever it is non-empty, without checking that it is
// absolute.
fs::path temp_folder() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? fs::path(t) : fs::path("/tmp");
}

}  // namespace velmora::platform
