// Shows one message box and prints the answer, for the message box test.
// Usage: message_box_probe <worker|ui> <prompt|notice>
// From a worker thread (the way the update flow asks), a second thread keeps
// posting no-op tasks to the UI thread while the box is open and the count
// that ran is printed too: the event loop must keep running meanwhile.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/app.h"
#include "platform/message_box.h"

using namespace velmora::platform;

namespace {

// Global: the detached threads may outlive main's frame.
std::atomic<long> ticks{0};
std::atomic<bool> answered{false};

bool ask(const AppHandle& app, bool prompt) {
    if (prompt)
        return show_message_box(app, MessageKind::Info, "Update available",
                                "Velmora 1.3.0 is available (you have 0.2.0).\n\nFaster start.",
                                MessageButtons{"Install and restart", "Later"});
    return show_message_box(app, MessageKind::Warning, "Update",
                            "The update could not be downloaded. Nothing was changed. You can try again later.",
                            std::nullopt);
}

void report(bool answer, long ticks) {
    std::printf("answer=%s ui_ticks=%ld\n", answer ? "true" : "false", ticks);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <worker|ui> <prompt|notice>\n", argv[0]);
        return 2;
    }
    const bool from_worker = std::strcmp(argv[1], "worker") == 0;
    const bool prompt = std::strcmp(argv[2], "prompt") == 0;

    auto app = build_app(AppSetup{});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.message().c_str());
        return 1;
    }
    if (auto toolkit = start_toolkit(*app); !toolkit) {
        std::fprintf(stderr, "%s\n", toolkit.message().c_str());
        return 1;
    }

    RunCallbacks callbacks;
    callbacks.on_ready = [from_worker, prompt](const AppHandle& handle) -> velmora::Result<void> {
        if (!from_worker) {
            report(ask(handle, prompt), 0);
            handle.request_exit();
            return {};
        }
        std::thread([handle] {
            while (!answered) {
                handle.post_to_ui([] { ++ticks; });
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).detach();
        std::thread([handle, prompt] {
            const bool answer = ask(handle, prompt);
            answered = true;
            report(answer, ticks.load());
            handle.request_exit();
        }).detach();
        return {};
    };
    return run_app(*app, callbacks);
}
