// What the end-to-end tests need around a real window: a private Xvfb, child
// processes with a controlled environment, window lookup, screenshots and a
// polite close (WM_DELETE_WINDOW).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// A private X server on a display number it picks itself (-displayfd).
class XServer {
public:
    // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
    explicit XServer(const std::string& screen = "1600x1000x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // ":NN"

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    // Writes `content` to path()/relative, creating the folders on the way.
    void write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

// A child process whose standard output goes to a file that can be read at
// any time. The destructor kills it (by its pid) if it still runs.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    std::string output() const;  // what it has written to stdout so far
    // Waits for the exit; the wait status, or nothing after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::string out_path_;
    bool reaped_ = false;
};

// The environment of a GUI child: display, a private home and XDG folders
// under `home`, settings read from keyfiles, sanitizer options.
std::map<std::string, std::string> gui_environment(const XServer& x, const TempFolder& home);

// Runs a shell command line, returns its standard output (empty on failure).
std::string run_command(const std::string& command_line);

// Polls until `done` is true or `timeout` passes; returns the last `done`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The visible window of `pid` titled exactly "Velmora", as its X id.
std::optional<std::string> find_velmora_window(const XServer& x, pid_t pid);

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb rgb(std::uint32_t hex);

struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // RGB rows
    Rgb at(int x, int y) const;
    int count(Rgb colour) const;
    bool operator==(const Screenshot&) const = default;
};
// The window's content as the X server has it (ImageMagick's import).
std::optional<Screenshot> screenshot(const XServer& x, const std::string& window);

// Sends WM_DELETE_WINDOW, as a window manager's close button does.
bool close_window(const XServer& x, const std::string& window);

}  // namespace velmora::testing
