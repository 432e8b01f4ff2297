// The narrow set of hooks a window backend implements for the portable
// application core (app_core.cpp). The core keeps the window registry, the
// scripts waiting for the first page load, the clean-up table and the order
// of run_app; a backend only creates and drives native windows and the loop.
// Every hook runs on the UI thread unless it says otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/app.h"

namespace velmora::platform {

struct NativeWindow;  // backend-defined: one window with its web view

// What a backend reports back to the core, on the UI thread.
class AppEvents {
public:
    // The window's page has finished loading (every load; the core acts on
    // the first).
    virtual void page_loaded(std::string_view label) = 0;
    // The window has been destroyed (closed by the user or the system); the
    // backend frees its native window after this call.
    virtual void window_destroyed(std::string_view label) = 0;
    // The system asks the program to end (SIGINT/SIGTERM, a session end):
    // ends the loop like closing the last window.
    virtual void end_requested() = 0;
    // The session ends, and the system ends the process as soon as the
    // backend returns from this call (Windows' WM_ENDSESSION): the exit
    // handling runs now, inside the call, once; the loop ends as well.
    virtual void session_ending() = 0;

protected:
    ~AppEvents() = default;
};

// When deferred work runs on the UI thread's loop.
enum class Defer {
    before_pending_events,  // ahead of input and other queued work
    after_current_turn,     // once the current turn is over, before redrawing
};

class AppBackend {
public:
    virtual ~AppBackend() = default;

    // Initialises the toolkit and the web engine; called once.
    virtual Result<void> start_toolkit() = 0;

    // Builds a native window for `spec`, not yet shown and with nothing
    // loaded. The backend calls spec.navigation_guard for navigations,
    // reports page loads and destruction to `events`, and keeps `events`
    // alive as long as the native window lives.
    virtual Result<NativeWindow*> create_window(const WindowSpec& spec, std::shared_ptr<AppEvents> events) = 0;
    virtual void load(NativeWindow& window, const std::string& url) = 0;
    virtual void run_script(NativeWindow& window, const std::string& script) = 0;
    // The window's notice (see AppHandle::show_notice), with a button for
    // each action; each runs at most once.
    virtual void show_notice(NativeWindow& window, const std::string& text, std::vector<NoticeAction> actions) = 0;
    // The cookie store of the window's web view (see
    // AppHandle::set_session_cookie): `done` runs once, on the UI thread,
    // when the store has confirmed the change or refused it.
    virtual void set_cookie(NativeWindow& window, const SessionCookie& cookie,
                            std::function<void(Result<void>)> done) = 0;
    virtual void delete_cookie(NativeWindow& window, const SessionCookie& cookie,
                               std::function<void(Result<void>)> done) = 0;
    virtual void show(NativeWindow& window) = 0;
    virtual void unminimize(NativeWindow& window) = 0;
    virtual void focus(NativeWindow& window) = 0;
    virtual void hide(NativeWindow& window) = 0;
    // See AppHandle::ask_page_to_leave; `then` runs at most once, on the UI
    // thread, possibly within the call.
    virtual void ask_page_to_leave(NativeWindow& window, std::function<void()> then) = 0;

    // Runs the loop until quit_loop; quit_loop is called only while it runs.
    virtual void run_loop() = 0;
    virtual void quit_loop() = 0;
    // Runs what is already queued on the UI thread, without waiting.
    virtual void drain_pending() = 0;
    // Waits about `limit` outside the loop while still answering hand-offs
    // and the system's messages; by default it only waits.
    virtual void wait_answering(std::chrono::milliseconds limit) { std::this_thread::sleep_for(limit); }

    // Any thread. Runs fn on the UI thread; from the UI thread itself it may
    // run at once.
    virtual void post_to_ui(std::function<void()> fn) = 0;
    // UI thread. Runs fn later on the loop, as `when` says.
    virtual void defer(Defer when, std::function<void()> fn) = 0;

    // Replaces the program with a new run of its own executable and
    // arguments; returns only when that failed.
    virtual void exec_again() = 0;
};

// Makes a backend; it reports to `events`, which outlives it.
using AppBackendFactory = std::function<std::unique_ptr<AppBackend>(AppEvents& events)>;

// build_app with a given backend (the platform's build_app passes its own;
// tests pass a fake one).
Result<AppHandle> build_app_with(const AppBackendFactory& make_backend);

}  // namespace velmora::platform
