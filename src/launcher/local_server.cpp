#include "launcher/local_server.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/app_log.h"
#include "launcher/start_page_script.h"
#include "launcher/discovery_inputs.h"
#include "launcher/link_opening.h"
#include "launcher/main_window.h"
#include "launcher/navigation_guard.h"
#include "launcher/node_discovery.h"
#include "common/path_text.h"
#include "common/url.h"
#include "common/startup_trace.h"
#include "launcher/probe_request.h"
#include "launcher/readiness_loop.h"
#include "launcher/runtime_json.h"
#include "launcher/server_dir_discovery.h"
#include "launcher/server_log_tail.h"
#include "launcher/server_probe.h"
#include "launcher/server_state.h"
#include "launcher/server_stop.h"
#include "launcher/server_token.h"
#include "launcher/server_watch.h"
#include "launcher/show_logs.h"
#include "launcher/stop_decision.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace velmora::launcher {
namespace fs = std::filesystem;

namespace {

// The system resolves a relative program against the program's own current
// folder, not the child's working folder; pin that down before the start.
fs::path absolute_program(const fs::path& program) {
    std::error_code ec;
    fs::path absolute = fs::absolute(program, ec);
    return ec ? program : absolute;
}

Result<ReadyServer> logged_failure(Error error) {
    app_log::write("server start failed: " + error.message);
    return Result<ReadyServer>(std::move(error));
}

// What the server gets besides the program's own environment. The secret
// goes here, never on the command line, which other accounts can read.
std::vector<std::pair<std::string, std::string>> server_environment(const std::string& data_text,
                                                                    const std::string& token) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"VL_HOME", data_text},
        {"VL_APP", "1"},
        {"VL_TOKEN", token},
        {std::string(kStopGraceVariable), std::to_string(kStopGrace.count())}};
    // Frameworks show stack traces and skip caching in development mode;
    // a user's own choice stands.
    if (!platform::env_var("NODE_ENV")) env.emplace_back("NODE_ENV", "production");
    return env;
}

// The window's cookie for the server at `url` (the host as the url names
// it; the readiness probe has resolved it to a loopback address).
platform::SessionCookie token_cookie(const std::string& url, const std::string& token) {
    platform::SessionCookie cookie;
    if (auto parsed = parse_url(url); parsed && parsed->host) cookie.host = *parsed->host;
    cookie.name = std::string(kTokenCookieName);
    cookie.value = token;
    return cookie;
}

}  // namespace

std::optional<Result<ReadyServer>> start_server(const AppContext& ctx) {
    const DiscoveryInputs inputs = process_discovery_inputs();
    auto node = find_node(inputs);
    if (!node) return logged_failure(node.error());
    app_log::write("Node.js: " + path_to_utf8(*node));
    ServerDirSearch search;
    auto server_folder = find_server_dir(inputs, search);
    for (const auto& skipped : search.skipped)
        app_log::write("server folder passed over: " + path_to_utf8(skipped.folder) + ": " + skipped.why);
    auto data = data_folder(ctx);
    if (!server_folder) {
        std::string message = server_folder.message();
        if (!search.skipped.empty() && data) message += skipped_server_dir_sentence(*data / app_log::kFileName);
        return logged_failure(fail(std::move(message)));
    }
    app_log::write("server folder: " + path_to_utf8(*server_folder));

    if (!data) return logged_failure(data.error());
    const std::string data_text = path_to_utf8(*data);
    if (auto made = platform::prepare_data_folder(*data); !made)
        return logged_failure(fail("Could not create " + data_text + ": " + made.message()));

    const fs::path runtime_json = runtime_json_path(*data);
    // The server of an earlier run, as its runtime.json names it, may still
    // hold the kept port while it ends (its pid is checked against the
    // file's time: a pid can be reused).
    std::optional<std::uint32_t> previous_pid;
    const auto previous_written = platform::file_write_time(runtime_json);
    if (auto previous = read_runtime_json(runtime_json); previous && previous->pid && previous_written)
        previous_pid = *previous->pid;
    // Without the instance lock the file may be another instance's, whose
    // start would then look failed: it is left alone, and only a file
    // written after this start's child began is read below.
    if (ctx.holds_instance_lock) {
        std::error_code ignored;
        fs::remove(runtime_json, ignored);
    }
    const auto spawned_at = std::chrono::system_clock::now();

    auto token = make_server_token();
    if (!token) return logged_failure(fail("Could not make the server's secret: " + token.message()));

    const fs::path log_path = server_log_path(*data);
    Result<platform::ChildProcess> child = fail("");
    {
        // Both handles close at the end of this block: the child has its own.
        auto log = platform::open_for_append(log_path);
        if (!log) return logged_failure(log.error());
        auto log_for_errors = platform::duplicate_file(*log);
        if (!log_for_errors) return logged_failure(log_for_errors.error());

        const PortChoice choice = free_port(*data, [&]() -> bool {
            if (!previous_pid || *previous_pid == platform::current_process_id()) return false;
            const auto started = platform::process_start_time(*previous_pid);
            return started && previous_written && *started <= *previous_written;
        });
        const std::uint16_t port = choice.port;
        if (choice.busy_kept_port) {
            const auto holder = platform::loopback_port_holder(*choice.busy_kept_port);
            app_log::write("kept port " + std::to_string(*choice.busy_kept_port) + " is in use by " +
                           holder.value_or("a program the system does not name") + "; this run uses another port");
            // Over the start page and then the app's page; it stays until closed.
            ctx.app.show_notice(kMainWindowLabel, busy_port_text(*choice.busy_kept_port, holder.value_or("")),
                                platform::NoticeAction{"OK", [] {}});
        }
        app_log::write("server starting on port " + std::to_string(port));

        platform::ChildSpec spec;
        spec.program = absolute_program(*node);
        spec.args = {"server.js", "--port", std::to_string(port)};
        spec.working_folder = *server_folder;
        // The folder the search checked, not whatever its path names now.
        if (search.held) spec.held_working_folder = &*search.held;
        spec.extra_env = server_environment(data_text, *token);
        spec.stop_grace = kStopGrace;
        child = platform::spawn_child(spec, *log, *log_for_errors);
        // Started (or not): the checked folder need not stay held, and on
        // Windows the user can edit the server's files again.
        search.held.reset();
    }
    trace_step("node spawned");
    if (!child)
        return logged_failure(fail("Could not start Node (" + path_to_utf8(*node) + "): " + child.message()));

    const platform::ProcessTreeId tree = child->tree_id();
    bool stored = ctx.server->with_slot([&](velmora_app::Server::Slot& slot) {
        if (slot.closed) {
            child->kill_and_wait();
            return false;
        }
        slot.child = std::move(*child);  // a child already there is released, not stopped
        return true;
    });
    if (!stored) return std::nullopt;

    const auto started = std::chrono::steady_clock::now();
    ReadinessSteps steps;
    steps.now = [] { return std::chrono::steady_clock::now(); };
    steps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    steps.child_exit_status = [&ctx]() -> std::optional<std::string> {
        return ctx.server->with_slot([](velmora_app::Server::Slot& slot) -> std::optional<std::string> {
            if (!slot.child) return std::nullopt;  // stop_server has taken it
            auto status = slot.child->try_wait();
            if (!status || !*status) return std::nullopt;  // running, or the question failed
            return platform::exit_status_text(**status);
        });
    };
    steps.runtime_url = [&runtime_json, &ctx, spawned_at]() -> std::optional<std::string> {
        if (!ctx.holds_instance_lock) {
            const auto written = platform::file_write_time(runtime_json);
            if (!written || *written < spawned_at) return std::nullopt;
        }
        auto info = read_runtime_json(runtime_json);
        if (!info) return std::nullopt;
        trace_step("runtime.json read");
        return info->url;
    };
    std::string refusal_logged;
    bool unknown_logged = false;
    steps.answers = [&](const std::string& url) {
        // Only while our child is there: its tree is what the listener is
        // judged against.
        const bool ours = ctx.server->with_slot([&](velmora_app::Server::Slot& slot) {
            return slot.child && slot.child->pid() == tree.pid && slot.child->tree_id().value == tree.value;
        });
        if (!ours) return false;
        const ProbeResult probe = probe_child_server(url, tree, *token);
        if (probe.kind == ProbeResult::Kind::refused) {
            // Once per holder, not at every pass.
            const std::string holder = probe.holder.empty() ? std::string("another program") : probe.holder;
            if (refusal_logged != holder)
                app_log::write("readiness probe not sent to " + url + ": the port is held by " + holder +
                               ", not by the server's processes; still waiting");
            refusal_logged = holder;
            return false;
        }
        if (probe.owner_unknown && !unknown_logged) {
            unknown_logged = true;
            app_log::write("the system does not tell who holds the port of " + url +
                           "; the readiness probe goes without the velmora_token cookie");
        }
        const bool answered = probe.kind == ProbeResult::Kind::answered;
        if (answered) trace_step("probe answered");
        return answered;
    };

    auto url = wait_until_ready(started, steps, path_to_utf8(log_path));
    if (!url) return logged_failure(url.error());
    // Velmora cannot make a server check the cookie; it can tell when one
    // does not.
    if (probe_child_server(*url, tree, {}).kind == ProbeResult::Kind::answered)
        app_log::write("warning: the server also answered a request without the velmora_token cookie: any local "
                       "program or web page can reach it");
    else
        app_log::write("the server refused a request without the velmora_token cookie");
    // Before the window is sent there, so the guard lets it through.
    const auto server_port = loopback_port_of(*url);
    if (server_port) SERVER_PORT.store(*server_port);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    app_log::write("server answered on port " + (server_port ? std::to_string(*server_port) : std::string("?")) +
                   " after " + std::to_string(waited.count()) + " ms");
    return ReadyServer{*url, *token};
}

namespace {

void run_server_start(const AppContext& ctx, bool again);

// The notice's "Start again", on the UI thread.
void start_again(const AppContext& ctx) {
    const bool go = ctx.server->with_slot([](velmora_app::Server::Slot& slot) { return slot.restart.claim(slot.closed); });
    if (!go) return;
    app_log::write("server started again at the user's choice");
    try {
        std::thread([ctx] { run_server_start(ctx, true); }).detach();
    } catch (const std::system_error& e) {
        app_log::write(std::string("server not started again: ") + e.what());
        ctx.server->with_slot([](velmora_app::Server::Slot& slot) { slot.restart.release(); });
    }
}

// After readiness: waits for the server's end; one Velmora did not ask for
// is told in the window, whose page stays as it is.
void watch_after_ready(const AppContext& ctx, const ReadyServer& server) {
    WatchSteps steps;
    steps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    steps.look = [&ctx] {
        return ctx.server->with_slot([](velmora_app::Server::Slot& slot) -> ServerLook {
            if (slot.closed || !slot.child) return {ServerLook::State::taken, {}};
            auto status = slot.child->try_wait();
            // A failed question is asked again at the next look.
            if (!status || !*status) return {ServerLook::State::running, {}};
            return {ServerLook::State::ended, platform::exit_status_text(**status)};
        });
    };
    auto status = watch_until_unasked_end(steps);
    if (!status) return;
    // First of all: whatever takes the freed port next must not receive
    // the secret.
    if (auto removed = ctx.app.delete_session_cookie(kMainWindowLabel, token_cookie(server.url, server.token)); !removed)
        app_log::write("the velmora_token cookie could not be deleted: " + removed.message());
    ctx.links->server_gone();
    app_log::write("server ended on its own: " + *status);
    auto data = data_folder(ctx);
    const std::string log_text = data ? path_to_utf8(server_log_path(*data)) : std::string();
    ctx.app.show_notice(kMainWindowLabel, server_stopped_text(*status, log_text),
                        std::vector<platform::NoticeAction>{
                            platform::NoticeAction{std::string(kStartAgainLabel), [ctx] { start_again(ctx); }},
                            show_logs_action(ctx)});
}

// The server-start thread's body: the first start, or a start again from
// the notice, which shows the start page first so that a failure is told
// there as at the first start.
void run_server_start(const AppContext& ctx, bool again) {
    if (again) ctx.app.navigate(kMainWindowLabel, platform::asset_url("index.html"));
    // Where this start's output to server.log begins.
    const auto data = data_folder(ctx);
    const std::uint64_t log_start = data ? log_size_now(server_log_path(*data)) : 0;
    auto outcome = start_server(ctx);
    if (again) ctx.server->with_slot([](velmora_app::Server::Slot& slot) { slot.restart.release(); });
    if (!outcome) return;
    if (!ctx.app.has_window(kMainWindowLabel)) return;
    if (!outcome->ok()) {
        const std::string log_tail = data ? log_tail_since(server_log_path(*data), log_start) : std::string();
        ctx.app.eval_script(kMainWindowLabel, fail_script(outcome->message(), log_tail));
        show_logs_notice(ctx);
        return;
    }
    const ReadyServer& server = outcome->value();
    // The window's first request to the server must carry the cookie.
    if (auto set = ctx.app.set_session_cookie(kMainWindowLabel, token_cookie(server.url, server.token)); !set)
        app_log::write("the velmora_token cookie could not be set: " + set.message());
    trace_step("script sent");
    // On the UI thread, where links arrive: a link that waited goes in
    // place of the server's address, a later one after it.
    ctx.app.post_to_ui([ctx, url = server.url] {
        ctx.app.eval_script(kMainWindowLabel, location_replace_script(first_address(*ctx.links, url)));
    });
    watch_after_ready(ctx, server);
}

}  // namespace

Result<void> spawn_server_start_thread(const AppContext& ctx) {
    try {
        std::thread([ctx] { run_server_start(ctx, false); }).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

void stop_server(const AppContext& ctx) {
    ctx.links->server_gone();
    // Marked as asked and out of the slot before it is asked: an end within
    // the grace is then no crash to report, and nothing waits on the lock.
    std::optional<platform::ChildProcess> child;
    ctx.server->with_slot([&](velmora_app::Server::Slot& slot) {
        slot.closed = true;
        child = std::move(slot.child);
        slot.child.reset();
    });

    std::optional<std::uint32_t> stopped_child;
    if (child) {
        stopped_child = child->pid();
        auto exit_status = [&child]() -> std::optional<platform::ExitStatus> {
            auto status = child->try_wait();
            return status ? *status : std::nullopt;
        };
        StopSteps steps;
        steps.now = [] { return std::chrono::steady_clock::now(); };
        steps.close_input = [&child] { child->close_input(); };
        steps.request_stop = [&child] { child->request_stop(); };
        // A watcher that is gone has taken the server with it.
        steps.has_ended = [&child] {
            auto status = child->try_wait();
            return !status || status->has_value();
        };
        steps.wait = [&ctx](std::chrono::milliseconds d) { ctx.app.wait_answering(d); };
        const StopOutcome outcome = ask_server_to_stop(steps);
        const auto asked_status = exit_status();
        // The backstop, and whatever the server left running.
        child->kill_and_wait();
        const auto status = asked_status ? asked_status : exit_status();
        app_log::write(stop_outcome_text(outcome, platform::kStopRequestName,
                                         status ? platform::exit_status_text(*status) : std::string()));
    }

    auto data = data_folder(ctx);
    if (!data) return;
    const fs::path runtime_json = runtime_json_path(*data);
    const auto written = platform::file_write_time(runtime_json);
    if (!written) return;
    auto info = read_runtime_json(runtime_json);
    if (!info || !info->pid) return;
    if (!should_end_runtime_pid(*info->pid, stopped_child, platform::current_process_id(), ctx.holds_instance_lock)) return;

    // A pid from a file may have been reused since (after a crash or a
    // reboot): act only on a process that existed when the file was written.
    app_log::write("ending the process tree of runtime.json's pid " + std::to_string(*info->pid));
    platform::kill_process_tree(*info->pid, *written);
}

}  // namespace velmora::launcher
