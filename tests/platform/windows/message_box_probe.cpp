// Shows one message box the way the update flow does: from a worker thread
// while the event loop runs, and writes the answer to a file.
//   message_box_probe <answer file> <info|warning> <title> <text> [<accept> <decline>]
#include <windows.h>

#include <fstream>
#include <thread>

#include "platform/app.h"
#include "platform/message_box.h"
#include "platform/paths.h"

using namespace velmora;

int main() {
    const auto& args = platform::command_line();
    if (args.size() != 5 && args.size() != 7) return 2;
    const std::filesystem::path answer_file(std::u8string(args[1].begin(), args[1].end()));
    const auto kind = args[2] == "warning" ? platform::MessageKind::Warning : platform::MessageKind::Info;
    std::optional<platform::MessageButtons> buttons;
    if (args.size() == 7) buttons = platform::MessageButtons{args[5], args[6]};

    auto app = platform::build_app({});
    if (!app || !platform::start_toolkit(*app)) return 3;
    platform::RunCallbacks callbacks;
    callbacks.on_ready = [&](const platform::AppHandle& handle) -> Result<void> {
        platform::WindowSpec spec;
        spec.label = "main";
        spec.title = "message-box-probe";
        spec.width = 300;
        spec.height = 200;
        if (auto made = platform::create_window(handle, spec); !made) return made;
        std::thread([handle, kind, title = args[3], text = args[4], buttons, answer_file] {
            const bool accepted = platform::show_message_box(handle, kind, title, text, buttons);
            std::ofstream(answer_file) << (accepted ? "accepted" : "declined");
            handle.request_exit();
        }).detach();
        return {};
    };
    return platform::run_app(*app, callbacks);
}
