// A tiny program the platform contract tests start as a child, through the
// platform layer itself where it can. One behaviour per mode:
//
//   platform_helper report NAME...   prints its working folder, then each
//                                    variable as NAME=value (or NAME unset),
//                                    then its arguments, one a line
//   platform_helper exit N           ends with exit code N
//   platform_helper sleep            sleeps until it is killed
//   platform_helper write FILE       writes "written" into FILE, then sleeps
//                                    until it is killed
//   platform_helper instance ID FILE asks for the single instance ID, prints
//                                    the role it got, holds it until FILE
//                                    exists, then prints "done"
//   platform_helper private-folder P creates the private folder P, then
//                                    writes the new file P/new.bin in it
//   platform_helper replace-self     puts a copy of its own file in place of
//                                    that file, as a package upgrade does,
//                                    and starts itself again (POSIX), which
//                                    prints "restarted from" and its path
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/app_backend.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/single_instance.h"

namespace {

using namespace velmora;
using namespace velmora::platform;

// The single-instance service needs an application to attach to; this one
// never runs a loop or opens a window.
class NoWindows final : public AppBackend {
public:
    Result<void> start_toolkit() override { return {}; }
    Result<NativeWindow*> create_window(const WindowSpec&, std::shared_ptr<AppEvents>) override {
        return fail("no windows here");
    }
    void load(NativeWindow&, const std::string&) override {}
    void run_script(NativeWindow&, const std::string&) override {}
    void show_notice(NativeWindow&, const std::string&, std::vector<NoticeAction>) override {}
    void set_cookie(NativeWindow&, const SessionCookie&, std::function<void(Result<void>)> done) override {
        done(fail("no windows here"));
    }
    void delete_cookie(NativeWindow&, const SessionCookie&, std::function<void(Result<void>)> done) override {
        done(fail("no windows here"));
    }
    void show(NativeWindow&) override {}
    void unminimize(NativeWindow&) override {}
    void focus(NativeWindow&) override {}
    void hide(NativeWindow&) override {}
    void ask_page_to_leave(NativeWindow&, std::function<void()>) override {}
    void run_loop() override {}
    void quit_loop() override {}
    void drain_pending() override {}
    void post_to_ui(std::function<void()>) override {}
    void defer(Defer, std::function<void()>) override {}
    void exec_again() override {}
};

const char* role_name(InstanceRole role) {
    switch (role) {
        case InstanceRole::First: return "first";
        case InstanceRole::FirstWithoutLock: return "first-without-lock";
        case InstanceRole::HandedOver: return "handed-over";
        case InstanceRole::RunningWithHigherRights: return "running-with-higher-rights";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    set_command_line(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "report") {
        auto cwd = current_folder();
        std::printf("%s\n", cwd ? cwd->string().c_str() : "?");
        for (int i = 2; i < argc; ++i) {
            auto value = env_var(argv[i]);
            if (value) std::printf("%s=%s\n", argv[i], value->c_str());
            else std::printf("%s unset\n", argv[i]);
        }
        for (const auto& arg : command_line()) std::printf("%s\n", arg.c_str());
        return 0;
    }
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "sleep") {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "write" && argc == 3) {
        std::ofstream(std::filesystem::path(std::u8string(argv[2], argv[2] + std::strlen(argv[2])))) << "written";
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "instance" && argc == 4) {
        auto app = build_app_with([](AppEvents&) { return std::make_unique<NoWindows>(); });
        if (!app) return 2;
        const auto role = acquire_single_instance(*app, argv[2], [](const AppHandle&, const auto&, const auto&) {});
        std::printf("%s\n", role_name(role));
        std::fflush(stdout);
        // Hold the instance until the test says, so it decides when the
        // second start comes.
        while (!std::filesystem::exists(argv[3])) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app->run_pre_exit_cleanup();
        std::printf("done\n");
        return 0;
    }
#ifndef _WIN32
    if (mode == "replace-self" && argc == 3 && std::string(argv[2]) == "again") {
        auto exe = executable_path();
        std::printf("restarted from %s\n", exe ? exe->string().c_str() : "?");
        return 0;
    }
    if (mode == "replace-self" && argc == 2) {
        auto exe = executable_path();
        if (!exe) return 3;
        std::error_code ec;
        const auto copy = exe->string() + ".new";
        std::filesystem::copy_file(*exe, copy, ec);
        if (!ec) std::filesystem::rename(copy, *exe, ec);
        if (ec) return 4;
        char again[] = "again";
        char* args[] = {argv[0], argv[1], again, nullptr};
        set_command_line(3, args);
        std::fflush(stdout);
        exec_self();
        std::printf("exec failed\n");
        return 5;
    }
#endif
    if (mode == "private-folder" && argc == 3) {
        const std::filesystem::path folder = argv[2];
        auto created = create_private_folder(folder);
        if (!created || !*created) return 3;
        return write_new_file(folder / "new.bin", "bytes") ? 0 : 4;
    }
    std::fprintf(stderr, "usage: platform_helper report NAME...|exit N|sleep|write FILE|instance ID FILE|private-folder P\n");
    return 64;
}
