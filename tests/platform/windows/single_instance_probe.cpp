// A program that runs the single-instance service as velmora does, under an
// identifier given on the command line, and writes every hand-off it
// receives to a file: a first start stays until its window is closed, a
// later one hands over and exits 0. Each start also appends the role it was
// given ("first", "first-without-lock", "handed-over",
// "running-with-higher-rights") to <record file>.roles; the last two end at
// once with exit code 0.
// A first start given --clean-up-from-a-worker runs the pre-exit clean-up
// from another thread once its loop runs (as an update does before its
// installer), then writes "cleaned" to the record file.
//   single_instance_probe <identifier> <record file> [arguments to forward...]
#include <windows.h>

#include <fstream>
#include <thread>

#include "platform/app.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

using namespace velmora;

int main() {
    const auto& args = platform::command_line();
    if (args.size() < 3) return 2;
    const std::string identifier = args[1];
    const std::filesystem::path record = std::filesystem::path(std::u8string(args[2].begin(), args[2].end()));

    auto app = platform::build_app({});
    if (!app) return 3;
    const auto role = platform::acquire_single_instance(
        *app, identifier, [record](const platform::AppHandle&, const std::vector<std::string>& argv, const std::string& cwd) {
            // One line per piece, hex-free: the test compares bytes.
            std::ofstream out(record, std::ios::binary | std::ios::app);
            out << "cwd=" << cwd << '\n' << "argc=" << argv.size() << '\n';
            for (const auto& a : argv) out << "arg=" << a << '\n';
            out << "end\n";
        });
    {
        std::ofstream roles(std::filesystem::path(record).concat(".roles"), std::ios::binary | std::ios::app);
        roles << (role == platform::InstanceRole::HandedOver                ? "handed-over"
                  : role == platform::InstanceRole::First                   ? "first"
                  : role == platform::InstanceRole::RunningWithHigherRights ? "running-with-higher-rights"
                                                                             : "first-without-lock")
              << '\n';
    }
    if (role == platform::InstanceRole::HandedOver || role == platform::InstanceRole::RunningWithHigherRights) {
        app->run_pre_exit_cleanup();
        return 0;
    }
    if (!platform::start_toolkit(*app)) return 4;
    platform::WindowSpec spec;
    spec.label = "main";
    spec.title = "single-instance-probe " + identifier;
    spec.width = 300;
    spec.height = 200;
    if (!platform::create_window(*app, spec)) return 5;
    platform::RunCallbacks callbacks;
    if (args.size() > 3 && args[3] == "--clean-up-from-a-worker")
        callbacks.on_ready = [record](const platform::AppHandle& handle) -> Result<void> {
            std::thread([handle, record] {
                handle.run_pre_exit_cleanup();
                std::ofstream(record, std::ios::binary | std::ios::app) << "cleaned\n";
            }).detach();
            return {};
        };
    return platform::run_app(*app, callbacks);
}
