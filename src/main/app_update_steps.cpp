/*
 * Gives the update flow steps that act on the running application. Each lambda copies the
 * AppContext, calls the update client, notices, message boxes, the page or the server, and writes
 * its outcome to velmora.log. The helpers in the anonymous namespace build the client for a check,
 * run the download with its progress notice, and prepare the installer's context. A single
 * DownloadCancel is shared by the download step, its notice's Cancel button and
 * download_cancelled, so one press is seen by all three.
 */
#include "main/app_update_steps.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/app_log.h"
#include "common/callback_answer.h"
#include "launcher/local_server.h"
#include "launcher/main_window.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "updates/check_throttle.h"
#include "updates/download_progress.h"
#include "updates/downloader.h"
#include "updates/update_check.h"
#include "updates/update_installer.h"
#include "updates/update_prompt.h"
#include "updates/update_settings.h"

namespace velmora::updates {
namespace {

CheckOutcome check_for_update(const launcher::AppContext& ctx) {
    // Without the updater plugin's settings no client is built; the error becomes the check's
    // outcome and is logged by the check step.
    if (!ctx.update_settings) return fail("no update settings");
    auto exe = platform::executable_path();
    std::optional<std::filesystem::path> executable;
    // A failed executable lookup does not stop the check; the client is built with no executable.
    if (exe) executable = *exe;
    auto client = build_update_client(*ctx.update_settings, ctx.config->package.version, executable);
    if (!client) return client.error();
    return client->check();
}

// The download with its progress in the main window's notice, and Cancel
// there until the verification starts.
Result<std::string> download(const launcher::AppContext& ctx, const UpdateRecord& record,
                             const std::shared_ptr<DownloadCancel>& cancel) {
    DownloadOptions options;
    options.user_agent = updater_user_agent(ctx.config->package.version);
    ProgressThrottle throttle;
    std::uint64_t received_so_far = 0;
    std::optional<std::uint64_t> announced;
    // Returns false once Cancel is pressed. Calls made before head_known keep the download going
    // but record nothing and show no notice.
    options.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total, bool head_known) {
        if (cancel->cancelled()) return false;
        if (!head_known) return true;
        // Kept so on_verifying can show the last figures after progress calls stop.
        received_so_far = received;
        announced = total;
        std::string text = download_progress_text(received, total);
        // throttle.due decides from the time and the text whether this update is shown. Each shown
        // notice carries Cancel, whose action only sets the shared flag.
        if (throttle.due(std::chrono::steady_clock::now(), text)) {
            ctx.app.show_notice(launcher::kMainWindowLabel, std::move(text),
                                platform::NoticeAction{std::string(kCancelDownloadLabel), [cancel] { cancel->cancel(); }});
        }
        return true;
    };
    options.on_verifying = [&] {
        // A false from start_verifying goes back to download_update with the notice left as it
        // was.
        if (!cancel->start_verifying()) return false;
        // The whole package is in: the same notice, without Cancel now.
        ctx.app.show_notice(launcher::kMainWindowLabel, download_progress_text(received_so_far, announced));
        return true;
    };
    return download_update(record, options);
}

Result<void> install(const launcher::AppContext& ctx, const UpdateRecord& record, std::string_view package) {
    InstallContext context;
    context.app_name = ctx.config->package.name;
    // As a restart passes them on: a link opened in this run stays out.
    const auto args = platform::restart_arguments();
    // The first restart argument is skipped and the rest are passed on; an empty list passes none.
    if (!args.empty()) context.program_args.assign(args.begin() + 1, args.end());
    // Only the app handle is copied in, so the cleanup can run after install returns.
    context.pre_exit_cleanup = [app = ctx.app] { app.run_pre_exit_cleanup(); };
    return install_update(record, package, context);
}

}  // namespace

bool update_check_due(const launcher::AppContext& ctx) { return update_check_due_in(launcher::data_folder(ctx), unix_now()); }

void record_update_check(const launcher::AppContext& ctx) { record_update_check_in(launcher::data_folder(ctx), unix_now()); }

UpdateFlowSteps app_update_steps(const launcher::AppContext& ctx) {
    UpdateFlowSteps steps;
    // Each step's outcome goes to velmora.log: most of them the user never
    // sees (a check fails quietly).
    steps.check = [ctx] {
        CheckOutcome outcome = check_for_update(ctx);
        // Error, UpdateRecord and anything else (no update) are logged apart; the outcome itself
        // is returned unchanged.
        if (const auto* error = std::get_if<Error>(&outcome)) app_log::write("update check failed: " + error->message);
        else if (const auto* record = std::get_if<UpdateRecord>(&outcome))
            app_log::write("update check: " + record->version.to_string() + " offered");
        else app_log::write("update check: no update");
        return outcome;
    };
    steps.record_check = [ctx] { record_update_check(ctx); };
    steps.show_message = [ctx](const MessageRequest& m) {
        const bool accepted = platform::show_message_box(ctx.app, m.kind, m.title, m.text, m.buttons);
        // Only prompts with buttons are logged, naming the label that matches the answer.
        if (m.buttons) app_log::write(std::string("update prompt answered: ") + (accepted ? m.buttons->accept : m.buttons->decline));
        return accepted;
    };
    // One download per flow, so one Cancel.
    auto cancel = std::make_shared<DownloadCancel>();
    steps.download = [ctx, cancel](const UpdateRecord& record) {
        auto package = download(ctx, record, cancel);
        if (package) app_log::write("update downloaded and verified");
        else if (cancel->cancelled())
            app_log::write("update download cancelled by the user: nothing was changed, the server keeps running, and "
                           "the update is offered again in 20 hours at the earliest");
        else app_log::write("update download failed: " + package.message());
        return package;
    };
    steps.download_cancelled = [cancel] { return cancel->cancelled(); };
    // Waits on this thread while the page decides: its question stays on
    // screen as long as the user wants. After "Stay" the ask is dropped at
    // the next one (a close) or with the window, and the flow ends.
    steps.page_lets_go = [ctx] {
        CallbackAnswer answer;
        ctx.app.ask_page_to_leave(launcher::kMainWindowLabel, answer.callback());
        // Blocks this thread until the page's callback answers; only true lets the flow go on.
        const bool lets_go = answer.wait();
        if (!lets_go)
            app_log::write("update: the page kept the window (Stay): nothing was changed, and the update is offered "
                           "again in 20 hours at the earliest");
        return lets_go;
    };
    steps.stop_server = [ctx] {
        // The installing notice goes up before stop_server runs, so it is on screen while the
        // server stops.
        ctx.app.show_notice(launcher::kMainWindowLabel, std::string(kInstallingText));
        launcher::stop_server(ctx);
    };
    steps.install = [ctx](const UpdateRecord& record, std::string_view package) {
        app_log::write("update: handing over to the installer");
        auto installed = install(ctx, record, package);
        if (!installed) app_log::write("update install failed: " + installed.message());
        return installed;
    };
    // Only the app handle is copied, not the whole context.
    steps.restart = [app = ctx.app] { app.request_exit(/*restart=*/true); };
    return steps;
}

// Runs the whole flow on the calling thread, which stays blocked through prompts, the download and
// the page's answer.
void run_update_flow(const launcher::AppContext& ctx) { run_update_flow(app_update_steps(ctx)); }

}  // namespace velmora::updates
