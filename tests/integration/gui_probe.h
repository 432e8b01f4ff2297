// Shared by the GUI tests: a private Xvfb display, a probe program started
// on it, and the xdotool moves a user would make.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_session.h"
#include "x11_close.h"

extern char** environ;

namespace vl_gui_test {


using namespace std::chrono_literals;

inline pid_t spawn(const std::vector<std::string>& args, int stdout_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to `limit` for the child; kills it when it does not end.
inline std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

inline std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 256> buf;
        while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A private Xvfb display for the test suite and one probe process at a time,
// whose standard output the test reads once the probe has ended.
class GuiProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xserver = std::make_unique<velmora::testing::XServer>();
        if (!xserver->ok()) return;
        display = xserver->display();
        setenv("DISPLAY", display.c_str(), 1);
        // Keeps WebKitGTK's accessibility bus warning out of the output.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    static void TearDownTestSuite() { xserver.reset(); }

    void SetUp() override { ASSERT_TRUE(xserver && xserver->ok()) << "Xvfb did not start"; }

    void start(const std::vector<std::string>& args) {
        ASSERT_EQ(pipe(out_pipe), 0);
        fcntl(out_pipe[0], F_SETFD, FD_CLOEXEC);
        probe = spawn(args, out_pipe[1]);
        close(out_pipe[1]);
        ASSERT_GT(probe, 0);
    }

    // The X window of the visible box with this title, waiting for it.
    std::string find_box(const std::string& title) {
        // Up to 30 s: a sanitized GTK start on a loaded machine can take long.
        for (int i = 0; i < 600; ++i) {
            std::string id = run_output("xdotool search --onlyvisible --pid " + std::to_string(probe) + " --name '^" +
                                        title + "$' 2>/dev/null | head -n1");
            if (!id.empty()) return id;
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    void press(const std::string& window, const std::string& key) {
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key " + key).c_str()), 0);
    }

    // Clicks at a fraction of the window's width, just above its bottom
    // edge, where the dialog's buttons sit side by side.
    void click_bottom(const std::string& window, double fraction) {
        const std::string shell = run_output("xdotool getwindowgeometry --shell " + window);
        auto field = [&](const std::string& name) {
            auto at = shell.find(name + "=");
            return at == std::string::npos ? -1 : std::stoi(shell.substr(at + name.size() + 1));
        };
        const int x = field("X"), y = field("Y"), w = field("WIDTH"), h = field("HEIGHT");
        ASSERT_GT(w, 0) << shell;
        const std::string command = "xdotool mousemove --sync " + std::to_string(x + static_cast<int>(w * fraction)) +
                                    " " + std::to_string(y + h - 12) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // What the close button does: the WM_DELETE_WINDOW protocol message.
    void close_window(const std::string& window) {
        ASSERT_TRUE(send_wm_delete_window(std::stoul(window)));
    }

    // The probe's line once it has ended on its own.
    std::string finish() {
        auto status = wait_for(probe, 20s);
        std::string out;
        std::array<char, 256> buf;
        while (true) {
            ssize_t n = read(out_pipe[0], buf.data(), buf.size());
            if (n <= 0) break;
            out.append(buf.data(), static_cast<std::size_t>(n));
        }
        close(out_pipe[0]);
        probe = -1;
        EXPECT_TRUE(status.has_value()) << "the probe did not end";
        if (status) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        }
        return out;
    }

    void TearDown() override {
        if (probe > 0) {
            kill(probe, SIGKILL);
            waitpid(probe, nullptr, 0);
            close(out_pipe[0]);
        }
    }

    static inline std::unique_ptr<velmora::testing::XServer> xserver;
    static inline std::string display;
    pid_t probe = -1;
    int out_pipe[2] = {-1, -1};
};

}  // namespace vl_gui_test
