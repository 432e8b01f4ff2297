/*
 * Starts and cleans up the processes the GUI integration tests need: a private Xvfb server, a
 * temporary home folder, and child programs with their own environment and captured standard
 * output. gui_environment points a child's HOME and XDG folders into a TempFolder and its DISPLAY
 * at the XServer, so both must be built first and kept alive while the Child runs. The other
 * helpers drive and inspect the child's window by running xdotool, ImageMagick's import and the
 * close-window tool through popen or system, with DISPLAY set on each command line. Screenshot
 * holds the raw RGB bytes parsed from the PPM that import prints.
 */
#include "gui_session.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace velmora::testing {

namespace fs = std::filesystem;

// Xvfb picks a free display and writes its number to the pipe given by -displayfd. The constructor
// blocks until that line arrives or the pipe closes. On failure display_ stays empty.
XServer::XServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb's own output is discarded.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Only the write end, passed by its number, stays open in Xvfb.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string fd = std::to_string(fds[1]);
    // -noreset: by default an X server resets when its last client leaves, and a
    // client that connects during that reset is refused ("cannot open display").
    // Tests start and end many short clients (probes, xprop, xdotool) in a row.
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, so the read loop gets end of file if Xvfb exits without
    // writing; otherwise read would wait forever.
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

// Waiting after SIGTERM reaps Xvfb, so no zombie outlives the suite.
XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// mkdtemp makes a new folder with mode 0700. On failure path_ stays empty and the destructor does
// nothing.
TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vl-it-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    // Depth first, without following links.
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// Creates any folders named in `relative` first, so "a/b/c.txt" works in an empty folder.
void TempFolder::write(const std::string& relative, const std::string& content) const {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Standard output goes to a mkstemp file rather than a pipe, so the child never blocks on an
// unread pipe and its output can be read after it ends. The environment is the test's own minus
// any key set in `env`, plus `env`.
Child::Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    char tmpl[] = "/tmp/vl-child-out-XXXXXX";
    int out = mkstemp(tmpl);
    if (out < 0) return;
    out_path_ = tmpl;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The key is the text before the first '='. An entry without one is compared whole.
        if (!env.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Copied because argv needs non-const char pointers, and args is const.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addclose(&actions, out);
    // posix_spawn does no PATH search, so args[0] must be a path to the program.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child keeps its own descriptor for the file through dup2.
    close(out);
}

// A child never reaped by wait is killed and reaped here, and its output file is removed.
Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!out_path_.empty()) unlink(out_path_.c_str());
}

// Can be called while the child runs; it then gives whatever has been written so far.
std::string Child::output() const {
    std::ifstream in(out_path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 20 ms and returns waitpid's raw status. Returns nullopt on timeout, after a failed
// spawn, after an earlier reap, or when waitpid fails. reaped_ keeps the destructor from killing a
// pid that may since have been reused.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || reaped_) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return status;
        }
        if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::map<std::string, std::string> gui_environment(const XServer& x, const TempFolder& home) {
    const std::string h = home.path();
    fs::create_directories(h + "/config");
    fs::create_directories(h + "/data");
    fs::create_directories(h + "/cache");
    fs::create_directories(h + "/runtime");
    // Limits the runtime folder to its owner, since the XDG base directory rules require 0700 for
    // XDG_RUNTIME_DIR.
    fs::permissions(h + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
    return {
        {"DISPLAY", x.display()},
        {"HOME", h},
        {"XDG_CONFIG_HOME", h + "/config"},
        {"XDG_DATA_HOME", h + "/data"},
        {"XDG_CACHE_HOME", h + "/cache"},
        {"XDG_RUNTIME_DIR", h + "/runtime"},
        // Desktop settings come from XDG_CONFIG_HOME/glib-2.0/settings/keyfile,
        // so each test chooses its own and none leaks in from the machine.
        {"GSETTINGS_BACKEND", "keyfile"},
        {"NO_AT_BRIDGE", "1"},
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
}

// A non-zero exit status also clears the output, so callers see failure and no output alike as an
// empty string.
std::string run_command(const std::string& command_line) {
    std::string out;
    FILE* p = popen(command_line.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out.clear();
    return out;
}

// done is checked before the deadline, so a condition that holds at once returns true without
// sleeping, and the last check can come up to 100 ms past the deadline.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The anchored pattern matches only the exact title "Velmora". Only the first window id that
// xdotool lists is returned.
std::optional<std::string> find_velmora_window(const XServer& x, pid_t pid) {
    std::string out = run_command("DISPLAY=" + x.display() + " xdotool search --onlyvisible --pid " +
                                  std::to_string(pid) + " --name '^Velmora$' 2>/dev/null");
    std::string first = out.substr(0, out.find('\n'));
    if (first.empty()) return std::nullopt;
    return first;
}

Rgb rgb(std::uint32_t hex) {
    // 0x336699 gives {0x33, 0x66, 0x99}: each shift moves one byte down, and the cast keeps its
    // low 8 bits.
    return {std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex)};
}

Rgb Screenshot::at(int x, int y) const {
    // Row-major with 3 bytes per pixel: in a 10-pixel-wide shot, (2, 1) starts at (1 * 10 + 2) * 3
    // = 36.
    std::size_t i = (std::size_t(y) * width + x) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

// Counts pixels that match all three channels exactly.
int Screenshot::count(Rgb colour) const {
    int n = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
        if (pixels[i] == colour.r && pixels[i + 1] == colour.g && pixels[i + 2] == colour.b) ++n;
    return n;
}

std::optional<Screenshot> screenshot(const XServer& x, const std::string& window) {
    std::string ppm =
        run_command("DISPLAY=" + x.display() + " import -silent -window " + window + " -depth 8 ppm:- 2>/dev/null");
    // Binary PPM: "P6" width height maxval, each followed by one whitespace.
    std::istringstream in(ppm);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Only maxval 255 is taken, since each channel is stored as one byte.
    if (magic != "P6" || w <= 0 || h <= 0 || maxval != 255) return std::nullopt;
    // Skips the single whitespace after maxval. The binary data may begin with a byte that looks
    // like whitespace, so it is read raw rather than with >>.
    in.get();
    Screenshot shot;
    shot.width = w;
    shot.height = h;
    shot.pixels.resize(std::size_t(w) * h * 3);
    in.read(reinterpret_cast<char*>(shot.pixels.data()), static_cast<std::streamsize>(shot.pixels.size()));
    // A short image is refused rather than left part zero.
    if (in.gcount() != static_cast<std::streamsize>(shot.pixels.size())) return std::nullopt;
    return shot;
}

bool close_window(const XServer& x, const std::string& window) {
    // VL_CLOSE_WINDOW is a string literal pasted into the command in single quotes. Success means
    // the tool exited with 0.
    return std::system(("DISPLAY=" + x.display() + " '" VL_CLOSE_WINDOW "' " + window).c_str()) == 0;
}

}  // namespace velmora::testing
