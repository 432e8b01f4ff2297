// Test-only program: runs the application layer's event loop and asks for a
// restart once. Every run appends "run <pid> <arguments>" to the marker file
// named by its first argument, and "exit <pid>" from its exit callback; the
// first run ends with request_exit(restart = true), later ones without.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/app.h"
#include "platform/paths.h"

namespace {

using namespace velmora;

void append(const std::string& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << "\n";
}

int earlier_runs(const std::string& file) {
    std::ifstream in(file);
    int runs = 0;
    for (std::string line; std::getline(in, line);) runs += line.rfind("run ", 0) == 0;
    return runs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: restart_probe <marker file> [arguments...]\n");
        return 2;
    }
    platform::set_command_line(argc, argv);
    const std::string marker = argv[1];
    const bool restart = earlier_runs(marker) == 0;
    std::string line = "run " + std::to_string(getpid());
    for (int i = 2; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
    append(marker, line);

    auto app = platform::build_app(platform::AppSetup{});
    if (!app) return 1;
    if (auto toolkit = platform::start_toolkit(*app); !toolkit) {
        std::fprintf(stderr, "%s\n", toolkit.message().c_str());
        return 1;
    }
    platform::RunCallbacks callbacks;
    callbacks.on_ready = [restart](const platform::AppHandle& handle) -> Result<void> {
        handle.request_exit(restart);
        return {};
    };
    callbacks.on_exit = [marker](const platform::AppHandle&) { append(marker, "exit " + std::to_string(getpid())); };
    return platform::run_app(*app, callbacks);
}
