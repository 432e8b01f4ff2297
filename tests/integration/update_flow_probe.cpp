// Runs the update flow once, with the application's own steps, against the
// update endpoint given on the command line, then exits. The data folder
// comes from XDG_DATA_HOME as in the program. With --window the main window
// is open on the start page, so the flow's notices have their place; the
// test observers (test_observers.cpp) log them and press their button on
// SIGUSR1.
// Usage: update_flow_probe <endpoint URL> [--window]
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/app_log.h"
#include "config/app_config.h"
#include "launcher/app_context.h"
#include "launcher/app_setup.h"
#include "launcher/main_window.h"
#include "launcher/server_state.h"
#include "platform/app.h"
#include "platform/paths.h"
#include "main/app_update_steps.h"
#include "updates/update_settings.h"

using namespace velmora;

int main(int argc, char** argv) {
    const bool with_window = argc == 3 && std::string(argv[2]) == "--window";
    if (argc != 2 && !with_window) {
        std::fprintf(stderr, "usage: %s <endpoint>\n", argv[0]);
        return 2;
    }
    platform::set_command_line(argc, argv);

    config::BuildInputs inputs = config::default_build_inputs();
    inputs.updater_json_override = nlohmann::json{{"endpoints", {argv[1]}},
                                                  {"pubkey", "dGVzdCBrZXk="},
                                                  {"dangerousInsecureTransportProtocol", true}}
                                       .dump();
    auto cfg = config::build_configuration(inputs);
    if (!cfg) {
        std::fprintf(stderr, "%s\n", cfg.message().c_str());
        return 1;
    }
    auto config = std::make_shared<const config::CompiledConfig>(std::move(*cfg));
    auto read = updates::settings_for_assembly(config->record.plugins["updater"]);
    if (!read) {
        std::fprintf(stderr, "%s\n", read.message().c_str());
        return 1;
    }
    auto settings = std::make_shared<const updates::UpdateSettings>(std::move(*read));

    auto app = platform::build_app(launcher::embedded_app_setup());
    if (!app) {
        std::fprintf(stderr, "%s\n", app.message().c_str());
        return 1;
    }
    if (auto toolkit = platform::start_toolkit(*app); !toolkit) {
        std::fprintf(stderr, "%s\n", toolkit.message().c_str());
        return 1;
    }
    // As the program does, so that the test can read what the flow logged.
    if (auto data = platform::local_data_folder(config->record.identifier))
        app_log::open(*data / app_log::kFileName);
    launcher::AppContext ctx{*app, config, std::make_shared<velmora_app::Server>(), settings};

    platform::RunCallbacks callbacks;
    callbacks.on_ready = [ctx, with_window](const platform::AppHandle&) -> Result<void> {
        if (with_window) {
            if (auto window = launcher::build_main_window(ctx.app, ctx.config->record.identifier); !window)
                return window;
        }
        std::thread([ctx] {
            updates::run_update_flow(ctx);
            std::printf("flow ended\n");
            std::fflush(stdout);
            ctx.app.request_exit();
        }).detach();
        return {};
    };
    return platform::run_app(*app, callbacks);
}
