// Program entry: assembles the application in a fixed order, builds the
// compiled-in configuration on a worker thread with a large stack, and runs
// the event loop with the start-up hook and the exit handling.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/app_log.h"
#include "common/fatal.h"
#include "common/startup_trace.h"
#include "config/app_config.h"
#include "launcher/app_context.h"
#include "launcher/app_link.h"
#include "launcher/app_setup.h"
#include "launcher/link_opening.h"
#include "launcher/local_server.h"
#include "launcher/main_window.h"
#include "launcher/second_instance.h"
#include "launcher/server_state.h"
#include "launcher/server_stop.h"
#include "main/update_gate.h"
#include "platform/app.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/threads.h"
#include "updates/build_target.h"
#include "updates/update_settings.h"

namespace {

using namespace velmora;

std::shared_ptr<const config::CompiledConfig> build_configuration_on_worker() {
    std::optional<Result<config::CompiledConfig>> built;
    auto thread = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] { built = config::build_configuration(); });
    if (!thread) fatal_stop("unable to create thread with 8MiB stack");
    if (!built || !built->ok()) {
        fatal_stop(std::string("the generated configuration failed during creation: ") +
                       (built ? built->message() : "no result"),
                   101);
    }
    return std::make_shared<const config::CompiledConfig>(std::move(*built).value());
}

// Runs once when the event loop is ready: the window first, then the update
// gate, then the server start, so the window exists before either begins.
Result<void> on_ready(const launcher::AppContext& ctx) {
    if (auto window = launcher::build_main_window(ctx.app, ctx.config->record.identifier); !window) return window;
    trace_step("window built");
    updates::start_update_check(ctx);
    if (auto started = launcher::spawn_server_start_thread(ctx); !started) fatal_stop("failed to spawn thread");
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    trace_step("main entered");
    // While the program is still small and has one thread.
    platform::prepare_child_processes();
    platform::set_command_line(argc, argv);

    // The managed server slot, empty until the server-start thread fills it.
    auto server = std::make_shared<velmora_app::Server>();

    auto config = build_configuration_on_worker();
    trace_step("configuration built");

    auto app = platform::build_app(launcher::embedded_app_setup());
    if (!app) fatal_stop("error while building Velmora: " + app.message());

    // The single-instance check comes first in the built application: a
    // second start hands over here and ends, before any window, update gate
    // or server exists, and without the server-stopping exit handling. It
    // needs neither a display nor the toolkit, so it comes before both.
    // A running instance that is closing keeps its lock until its server
    // tree is gone: a start then waits for it (grace + 3 s) and runs.
    auto links = std::make_shared<launcher::LinkInbox>();
    const auto role = platform::acquire_single_instance(
        *app, config->record.identifier,
        [links](const platform::AppHandle& a, const std::vector<std::string>& args, const std::string& cwd) {
            launcher::on_second_instance(a, *links, args, cwd);
        },
        launcher::kStopGrace + std::chrono::seconds(3));
    if (role == platform::InstanceRole::HandedOver) {
        app->run_pre_exit_cleanup();
        return 0;
    }
    // Running beside it would delete its runtime.json and end its server at
    // exit; the user has to close it first.
    if (role == platform::InstanceRole::RunningWithHigherRights) {
        (void)platform::show_message_box(*app, platform::MessageKind::Warning, "Velmora",
                                         platform::kRunningWithHigherRightsText, std::nullopt);
        app->run_pre_exit_cleanup();
        return 0;
    }
    // Velmora's own log, from the first instance only (a second start ends
    // above without doing anything worth a line).
    // The data folder is this user's alone, whichever version made it.
    if (auto data = platform::local_data_folder(config->record.identifier)) {
        (void)platform::prepare_data_folder(*data);
        app_log::open(*data / app_log::kFileName);
    }
    app_log::write("start: Velmora " + config->package.version.to_string() + ", " + std::string(updates::kBuildTarget) + " " +
                   std::string(updates::kBuildArch) + ", process " + std::to_string(platform::current_process_id()));
    // A link on the command line waits for the server; a restart of this
    // run (after an update) must not open it again.
    for (std::size_t index : launcher::app_link_arguments(platform::command_line())) platform::omit_from_restart(index);
    launcher::receive_links(*app, *links, platform::command_line());
    if (auto toolkit = platform::start_toolkit(*app); !toolkit) fatal_stop("error while building Velmora: " + toolkit.message());
    trace_step("toolkit up");
    app_log::write("web view: " + platform::web_engine_description());

    // The update service reads its settings as the application is built;
    // settings that do not read make the build fail.
    std::shared_ptr<const updates::UpdateSettings> update_settings;
    if (auto updater = config->record.plugins.find("updater"); updater != config->record.plugins.end()) {
        auto settings = updates::settings_for_assembly(*updater);
        if (!settings) fatal_stop("error while building Velmora: " + settings.message());
        update_settings = std::make_shared<const updates::UpdateSettings>(std::move(*settings));
    }

    launcher::AppContext ctx{*app, config, server, update_settings};
    ctx.holds_instance_lock = role == platform::InstanceRole::First;
    ctx.links = links;
    platform::RunCallbacks callbacks;
    callbacks.on_ready = [ctx](const platform::AppHandle&) { return on_ready(ctx); };
    // The run-event callback acts on the exit event only: stop the server.
    callbacks.on_exit = [ctx](const platform::AppHandle&) {
        launcher::stop_server(ctx);
        app_log::write("exit");
    };
    return platform::run_app(*app, callbacks);
}
