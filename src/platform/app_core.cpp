// The portable application core: the window registry by label, the scripts
// that wait for the first page load, the run-once clean-up table, the exit
// and restart flags and the order of run_app. Native work goes through the
// backend's hooks (app_backend.h).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/startup_trace.h"
#include "platform/app.h"
#include "platform/app_backend.h"

namespace velmora::platform {

namespace {

struct WindowEntry {
    NativeWindow* native = nullptr;
    // Scripts that arrive before the first page has loaded wait here, so a
    // failure message sent early still reaches the start page.
    bool loaded = false;
    std::vector<std::string> pending_scripts;
};

}  // namespace

struct AppState final : AppEvents {
    std::unique_ptr<AppBackend> backend;
    // The app is built on the thread that runs its loop.
    const std::thread::id ui_thread = std::this_thread::get_id();
    std::mutex mutex;  // guards windows, cleanup and cleanup_done
    std::map<std::string, WindowEntry, std::less<>> windows;
    std::vector<std::function<void()>> cleanup;  // pre-exit clean-up table
    bool cleanup_done = false;
    std::atomic<bool> restart{false};
    std::atomic<bool> exit_requested{false};
    // Set when the exit handling begins: hand-offs are then answered but not
    // acted on.
    std::atomic<bool> closing{false};
    bool loop_running = false;     // UI thread only
    bool toolkit_started = false;  // UI thread only
    // The exit handling of the running run_app, run once: after the loop,
    // or at the end of the session, whichever comes first. UI thread only.
    std::function<void()> exit_handling;
    bool exit_handled = false;

    // UI thread. The entry's fields other than `native` are UI thread only.
    WindowEntry* find(std::string_view label) {
        std::lock_guard lock(mutex);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : &it->second;
    }

    void quit() {
        if (!loop_running) return;
        loop_running = false;
        backend->quit_loop();
    }

    void page_loaded(std::string_view label) override {
        WindowEntry* w = find(label);
        if (!w || w->loaded) return;
        w->loaded = true;
        std::vector<std::string> scripts;
        scripts.swap(w->pending_scripts);
        for (const auto& script : scripts) backend->run_script(*w->native, script);
    }

    void window_destroyed(std::string_view label) override {
        bool last;
        {
            std::lock_guard lock(mutex);
            if (auto it = windows.find(label); it != windows.end()) windows.erase(it);
            last = windows.empty();
        }
        if (last) quit();
    }

    void end_requested() override { quit(); }

    void session_ending() override {
        quit();
        run_exit_handling();
    }

    void run_exit_handling() {
        if (exit_handled || !exit_handling) return;
        exit_handled = true;
        closing = true;
        // Closing looks instant: the windows go before the server is given
        // its time to stop.
        hide_windows();
        exit_handling();
    }

    void hide_windows() {
        std::vector<NativeWindow*> natives;
        {
            std::lock_guard lock(mutex);
            for (auto& [label, w] : windows) natives.push_back(w.native);
        }
        for (NativeWindow* w : natives) backend->hide(*w);
    }
};

Result<AppHandle> build_app_with(const AppBackendFactory& make_backend) {
    auto state = std::make_shared<AppState>();
    state->backend = make_backend(*state);
    if (!state->backend) return fail("no window backend");
    return AppHandle(state);
}

bool AppHandle::has_window(std::string_view label) const {
    std::lock_guard lock(state_->mutex);
    return state_->windows.find(label) != state_->windows.end();
}

void AppHandle::eval_script(std::string_view label, std::string script) const {
    state_->backend->post_to_ui([state = state_, label = std::string(label), script = std::move(script)]() mutable {
        WindowEntry* w = state->find(label);
        if (!w) return;
        if (!w->loaded) w->pending_scripts.push_back(std::move(script));
        else state->backend->run_script(*w->native, script);
    });
}

void AppHandle::navigate(std::string_view label, std::string url) const {
    state_->backend->post_to_ui([state = state_, label = std::string(label), url = std::move(url)] {
        WindowEntry* w = state->find(label);
        if (!w) return;
        // Scripts from now on are for the new page.
        w->loaded = false;
        state->backend->load(*w->native, url);
    });
}

void AppHandle::show_notice(std::string_view label, std::string text, std::optional<NoticeAction> action) const {
    std::vector<NoticeAction> actions;
    if (action) actions.push_back(std::move(*action));
    show_notice(label, std::move(text), std::move(actions));
}

void AppHandle::show_notice(std::string_view label, std::string text, std::vector<NoticeAction> actions) const {
    // Of one notice at most one action runs, and it runs at most once,
    // whatever the backend's buttons do.
    auto used = std::make_shared<bool>(false);
    for (auto& action : actions) {
        auto run = std::make_shared<std::function<void()>>(std::move(action.run));
        action.run = [used, run] {
            if (std::exchange(*used, true)) return;
            if (*run) (*run)();
        };
    }
    state_->backend->post_to_ui(
        [state = state_, label = std::string(label), text = std::move(text), actions = std::move(actions)]() mutable {
            if (WindowEntry* w = state->find(label)) state->backend->show_notice(*w->native, text, std::move(actions));
        });
}

namespace {

constexpr std::chrono::seconds kCookieStoreLimit{10};

// Hands one cookie operation to the UI thread and waits for the store's
// answer. Work the loop drops unrun (it has ended) breaks the promise,
// which answers too.
Result<void> cookie_operation(const std::shared_ptr<AppState>& state, std::string_view label, SessionCookie cookie,
                              bool remove) {
    if (std::this_thread::get_id() == state->ui_thread) return fail("cookie store used from the UI thread");
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto answered = answer->get_future();
    state->backend->post_to_ui([state, label = std::string(label), cookie = std::move(cookie), remove, answer] {
        auto once = [answer, given = std::make_shared<std::atomic<bool>>(false)](Result<void> result) {
            if (!given->exchange(true)) answer->set_value(std::move(result));
        };
        WindowEntry* w = state->find(label);
        if (!w) return once(fail("no window \"" + label + "\""));
        if (remove) state->backend->delete_cookie(*w->native, cookie, once);
        else state->backend->set_cookie(*w->native, cookie, once);
    });
    if (answered.wait_for(kCookieStoreLimit) != std::future_status::ready)
        return fail("the web view's cookie store did not answer");
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return fail("the window's loop ended before the cookie store answered");
    }
}

}  // namespace

Result<void> AppHandle::set_session_cookie(std::string_view label, const SessionCookie& cookie) const {
    return cookie_operation(state_, label, cookie, false);
}

Result<void> AppHandle::delete_session_cookie(std::string_view label, const SessionCookie& cookie) const {
    return cookie_operation(state_, label, cookie, true);
}

namespace {

Result<void> with_window(AppState& s, std::string_view label, void (AppBackend::*op)(NativeWindow&)) {
    WindowEntry* w = s.find(label);
    if (!w) return fail("no window \"" + std::string(label) + "\"");
    (s.backend.get()->*op)(*w->native);
    return {};
}

}  // namespace

Result<void> AppHandle::unminimize(std::string_view label) const {
    return with_window(*state_, label, &AppBackend::unminimize);
}

Result<void> AppHandle::show(std::string_view label) const { return with_window(*state_, label, &AppBackend::show); }

Result<void> AppHandle::set_focus(std::string_view label) const {
    return with_window(*state_, label, &AppBackend::focus);
}

void AppHandle::ask_page_to_leave(std::string_view label, std::function<void()> then) const {
    state_->backend->post_to_ui([state = state_, label = std::string(label), then = std::move(then)]() mutable {
        if (WindowEntry* w = state->find(label)) state->backend->ask_page_to_leave(*w->native, std::move(then));
        else if (then) then();
    });
}

void AppHandle::add_exit_resource(std::function<void()> release) const {
    std::lock_guard lock(state_->mutex);
    state_->cleanup.push_back(std::move(release));
}

void AppHandle::run_pre_exit_cleanup() const {
    if (std::this_thread::get_id() != state_->ui_thread) {
        // Only the thread that made them may release some of the entries (a
        // Windows mutex, a window): hand the work to the UI thread and wait.
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cleanup_done) return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        state_->backend->post_to_ui([app = *this, done] {
            app.run_pre_exit_cleanup();
            done->set_value();
        });
        finished.wait();  // also ends when the loop is gone and drops the work
        return;
    }
    std::vector<std::function<void()>> table;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cleanup_done) return;
        state_->cleanup_done = true;
        table.swap(state_->cleanup);
    }
    for (auto& release : table) release();
    state_->backend->post_to_ui([state = state_] {
        std::vector<NativeWindow*> windows;
        {
            std::lock_guard lock(state->mutex);
            for (auto& [label, w] : state->windows) windows.push_back(w.native);
        }
        for (NativeWindow* w : windows) state->backend->hide(*w);
    });
}

void AppHandle::request_exit(bool restart) const {
    if (restart) state_->restart = true;
    state_->exit_requested = true;
    state_->backend->post_to_ui([state = state_] { state->quit(); });
}

void AppHandle::post_to_ui(std::function<void()> fn) const { state_->backend->post_to_ui(std::move(fn)); }

bool AppHandle::closing() const { return state_->closing; }

void AppHandle::wait_answering(std::chrono::milliseconds limit) const {
    // Only the UI thread receives what the system and other starts send.
    if (std::this_thread::get_id() == state_->ui_thread && !state_->loop_running) state_->backend->wait_answering(limit);
    else std::this_thread::sleep_for(limit);
}

Result<void> create_window(const AppHandle& app, const WindowSpec& spec) {
    AppState& s = *app.state();
    if (s.find(spec.label)) return fail("a window labelled \"" + spec.label + "\" already exists");
    auto native = s.backend->create_window(spec, app.state());
    if (!native) return fail(native.message());
    {
        std::lock_guard lock(s.mutex);
        s.windows[spec.label].native = *native;
    }
    // Showing the window and starting its page take a while; doing it after
    // the caller's turn of the loop lets whatever the caller starts next (the
    // server) run alongside. The window already exists: it can be found, and
    // scripts for it wait for the page.
    s.backend->defer(Defer::after_current_turn, [state = app.state(), label = spec.label, url = spec.start_url] {
        if (WindowEntry* w = state->find(label)) {
            trace_step("start page requested");
            state->backend->load(*w->native, url);
            state->backend->show(*w->native);
        }
    });
    return {};
}

Result<void> start_toolkit(const AppHandle& app) {
    AppState& s = *app.state();
    if (s.toolkit_started) return {};
    if (auto started = s.backend->start_toolkit(); !started) return started;
    s.toolkit_started = true;
    return {};
}

int run_app(const AppHandle& app, const RunCallbacks& callbacks) {
    AppState& s = *app.state();
    int status = 0;
    s.exit_handling = [&s, &app, &callbacks] {
        if (callbacks.on_exit) callbacks.on_exit(app);
        app.run_pre_exit_cleanup();
        s.backend->drain_pending();
    };
    s.backend->defer(Defer::before_pending_events, [&] {
        if (!callbacks.on_ready) return;
        if (auto ready = callbacks.on_ready(app); !ready) {
            std::fprintf(stderr, "Failed to setup app: %s\n", ready.message().c_str());
            status = 1;
            s.quit();
        }
    });

    if (!s.exit_requested) {
        s.loop_running = true;
        s.backend->run_loop();
    }
    s.loop_running = false;
    if (status != 0) {
        s.exit_handling = nullptr;
        return status;
    }

    s.run_exit_handling();
    s.exit_handling = nullptr;

    if (s.restart) {
        s.backend->exec_again();
        std::fprintf(stderr, "velmora: restart failed\n");
        return 1;
    }
    return 0;
}

}  // namespace velmora::platform
