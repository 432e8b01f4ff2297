// The application layer the launcher runs on: a run loop with ready and exit
// events, one web-view window built in code, and the few window operations
// the program needs. The behaviour below is the portable core's
// (app_core.cpp); a backend supplies only the hooks of app_backend.h
// (src/platform/linux, src/platform/windows).
//
// What every backend keeps to:
// - Scripts sent to a window before its first page has finished loading wait
//   for that load and then run in the order sent; later ones run at once.
// - A navigation guard is asked for every navigation of the window's web
//   view before a request goes out: the top level's guard for the top level,
//   the frame guard for frames. Where an engine does not tell them apart
//   (WebKitGTK), every navigation is put to the frame guard, which must then
//   admit nothing a frame could not load either; where it does (WebView2),
//   each goes to its own. Requests for a new window (target="_blank",
//   window.open) are not navigations of the window: they open no window and
//   reach a guard only when they load in the window itself.
// - The environment is read only through env_var (paths.h), the command line
//   only through command_line(); on Windows set_command_line is ignored in
//   favour of GetCommandLineW, as argv there is in the ANSI code page.
// - build_app is cheap: no display, no toolkit and no web-view engine before
//   the single-instance decision; start_toolkit does that work.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/embedded_asset.h"
#include "common/result.h"
#include "platform/notice_action.h"

namespace velmora::platform {

struct AppState;  // backend-defined

// A session cookie for one http server's host, as the window's web view
// keeps it: HttpOnly (no script of a page can read it), SameSite=Lax,
// Path=/, gone when the program ends.
struct SessionCookie {
    std::string host;  // "127.0.0.1": sent to that host only, any port
    std::string name;
    std::string value;  // ignored when deleting
};

// Handle to the running application: cheap to copy and safe to hand to
// other threads. Operations that touch windows are carried out on the UI
// thread; the ones documented "any thread" marshal themselves there.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

    // Any thread. True while a window with this label exists.
    bool has_window(std::string_view label) const;

    // Any thread. Runs `script` in the window's page without waiting for it;
    // before the first page load it waits for that load; nothing happens
    // when the window is gone by the time it would run.
    void eval_script(std::string_view label, std::string script) const;

    // Any thread. Loads `url` in the window (its navigation guard decides as
    // for any navigation); scripts sent afterwards wait for that page.
    void navigate(std::string_view label, std::string url) const;

    // Any thread. Shows `text` in the window's notice, over its page without
    // touching it (no navigation, nothing typed is lost), replacing any
    // notice shown. Without an action it hides itself after a few seconds;
    // with one it stays until the user presses the action or closes it.
    // Nothing happens when the window is gone.
    void show_notice(std::string_view label, std::string text, std::optional<NoticeAction> action = std::nullopt) const;
    // The same with several actions, one button each, in this order; any
    // one pressed ends the notice.
    void show_notice(std::string_view label, std::string text, std::vector<NoticeAction> actions) const;

    // UI thread. Restores the window from the minimised state, shows it and
    // gives it the focus; fails when there is no such window.
    Result<void> unminimize(std::string_view label) const;
    Result<void> show(std::string_view label) const;
    Result<void> set_focus(std::string_view label) const;

    // Any thread but the UI thread. Puts the cookie into the store of the
    // window's web view, replacing one of the same name and host, and waits
    // until the store confirms it. Fails when there is no such window, the
    // store refuses it, or it does not confirm within 10 seconds.
    Result<void> set_session_cookie(std::string_view label, const SessionCookie& cookie) const;

    // Any thread but the UI thread. Deletes the cookie of that name and host
    // from the window's store and waits for it, as set_session_cookie.
    Result<void> delete_session_cookie(std::string_view label, const SessionCookie& cookie) const;
    // Any thread. Asks the window's page whether it may go, as a user's close
    // of the window does: a page with a beforeunload handler gets the
    // engine's own leave/stay question. `then` runs on the UI thread once the
    // page lets go (no handler, "Leave", or no answer within
    // kPageAnswerLimit); after "Stay" it never runs and everything keeps
    // running. Without such a window `then` runs at once. For the steps
    // that tear the window down without a user's close (an update's
    // install); session end and signals never ask.
    void ask_page_to_leave(std::string_view label, std::function<void()> then) const;

    // Any thread. Adds an entry to the pre-exit clean-up table; entries are
    // released in the order they were added.
    void add_exit_resource(std::function<void()> release) const;

    // Any thread. Releases the clean-up table and hides the windows, on the
    // UI thread (waiting for it when called elsewhere); runs once, later
    // calls do nothing.
    void run_pre_exit_cleanup() const;

    // Any thread. Ends the event loop as if the last window had closed; with
    // `restart`, the program starts again after its exit handling.
    void request_exit(bool restart = false) const;

    // Any thread. Runs `fn` on the UI thread, without waiting for it.
    void post_to_ui(std::function<void()> fn) const;

    // Any thread. True once the exit handling has begun (the windows are
    // hidden then): a hand-off is answered but not acted on.
    bool closing() const;

    // Any thread. Waits about `limit`. On the UI thread after the loop has
    // ended (the exit handling) it keeps answering what other processes send
    // meanwhile: hand-offs and the session's end; nothing else runs.
    void wait_answering(std::chrono::milliseconds limit) const;

    const std::shared_ptr<AppState>& state() const { return state_; }

private:
    std::shared_ptr<AppState> state_;
};

// Where a window's web view keeps what a browser keeps between starts.
// Empty folders: nothing is kept, everything lives in memory for the run.
struct WebData {
    std::filesystem::path storage_folder;  // cookies (SQLite), localStorage, IndexedDB
    std::filesystem::path cache_folder;    // HTTP cache
    std::filesystem::path zoom_file;       // the page zoom level
};

// How long a page may take to answer whether it may go before the window
// goes anyway (a page that hangs in its beforeunload handler, or never
// runs it). Once its question is on screen the user's answer counts, however
// long it takes.
inline constexpr int kPageAnswerLimitMs = 3000;

struct WindowSpec {
    std::string label;
    std::string title;
    std::string start_url;
    int width = 0, height = 0;          // inner size, logical pixels
    int min_width = 0, min_height = 0;  // minimum inner size, logical pixels
    // Asked for every navigation of this window's web view (frames included,
    // see above), with the URL as the web view reports it, before the request
    // goes out; false cancels the navigation silently.
    std::function<bool(const std::string& url)> navigation_guard;
    // The same for the navigations of frames (see above). Unset: frames are
    // put to navigation_guard.
    std::function<bool(const std::string& url)> frame_navigation_guard;
    WebData web_data;
    // Asked for a page's request to open a new window (target="_blank",
    // window.open): true loads the address in this window instead, as a
    // navigation the guard judges. Unset, or false: see create_window.
    std::function<bool(const std::string& url)> opens_in_window;
    // Where the window's place is kept between starts (window-state.json of
    // common/window_state.h); empty: opens at the first size, keeps nothing.
    std::filesystem::path state_file;
    // The engine's inspector (F12, Ctrl+Shift+I) for this window's page.
    bool developer_tools = false;
    // Asked when the page at `page_url` requests a permission (notifications,
    // location, camera, ...): the origin to name in a prompt to the user, or
    // nothing to refuse without asking. Unset: every request is refused.
    std::function<std::optional<std::string>(const std::string& page_url)> permission_prompt_origin;
};

// UI thread. Builds the window and, after the caller's turn of the loop,
// loads its start page and shows it, at its kept place (maximised when it
// was) or else at the first size of first_window_placement, already in that
// state when it appears. Its normal bounds and maximised state are kept in
// spec.state_file (debounced, and at close). A user's close first asks the
// page, as ask_page_to_leave. Fails when a window with this label
// exists ("a window labelled \"<label>\" already exists").
// Besides the guard, the window's web view behaves as follows:
// - new-window requests (target="_blank", window.open) open no window: the
//   ones spec.opens_in_window accepts load in this window, the ones
//   browser_url_for_new_window accepts go to the default browser;
// - F5 / Ctrl+R reload the page, Shift+F5 / Ctrl+Shift+R without the cache
//   (not the start page, which would lose what it shows), Ctrl+F finds in
//   the page, Ctrl+P prints it: only when the page has not taken the key
//   itself (its keydown default-prevented);
// - downloads are saved in the user's downloads folder under a name that
//   overwrites nothing, and a small notice in the window says where (or why
//   not); the page stays;
// - permission requests as permission_prompt_origin decides, the user's
//   answer remembered per origin and kind for the run;
// - Ctrl +/-/0 and Ctrl + wheel zoom the page; the level is kept in
//   web_data.zoom_file;
// - script dialogs, file choosers, printing and fullscreen as the engine
//   provides them.
// All windows share the web data of the first window built.
Result<void> create_window(const AppHandle& app, const WindowSpec& spec);

struct AppSetup {
    // Looks up an embedded asset by its key ("/index.html").
    std::function<std::optional<EmbeddedAsset>(std::string_view key)> find_asset;
    // PNG bytes of the default window icon; empty for none.
    std::string_view window_icon_png;
};

struct RunCallbacks {
    // Once, on the UI thread, when the event loop is ready. An error writes
    // "Failed to setup app: " and the text to standard error and ends
    // run_app with status 1, without the exit callback or the clean-up.
    std::function<Result<void>(const AppHandle&)> on_ready;
    // Once, on the UI thread, when the event loop has ended.
    std::function<void(const AppHandle&)> on_exit;
};

// Creates the application. Touches neither the display nor the web engine,
// so that a start that only hands over to a running instance needs no
// display and stays cheap.
Result<AppHandle> build_app(const AppSetup& setup);

// UI thread, once the application is known to run: initialises the toolkit
// and the web engine (serving of the embedded assets included). Needed before
// any window exists and before run_app. Fails when no display can be opened.
Result<void> start_toolkit(const AppHandle& app);

// Runs the event loop until the last window closes, an exit is requested or
// the system asks the program to end (SIGINT/SIGTERM on Linux), then the exit
// callback, the pre-exit clean-up, the UI work still queued and, if asked
// for, a restart (returns 1 after "velmora: restart failed" when the restart
// could not start). Returns the process exit status.
int run_app(const AppHandle& app, const RunCallbacks& callbacks);

// The web view engine and its version, for velmora.log ("WebKitGTK 2.44.1";
// on Windows the WebView2 runtime's version, or why none was found).
std::string web_engine_description();

// The address of an embedded asset as the window loads it
// ("velmora://localhost/index.html" on Linux).
std::string asset_url(std::string_view path);

// The origin under which the embedded assets are served.
inline constexpr std::string_view kAssetScheme = "velmora";
inline constexpr std::string_view kAssetHost = "velmora.localhost";

// The one form in which a backend's web view serves the embedded assets, and
// so the only asset origin its window may go to. Any other form would reach
// the network: an engine resolves every *.localhost name to the loopback
// address, where any local service may listen on any port.
enum class AssetOriginForm {
    // velmora://localhost/... through the engine's own URI scheme handler
    // (WebKitGTK).
    custom_scheme,
    // http://velmora.localhost/... with no explicit port, a host the web view
    // answers itself (WebView2's WebResourceRequested, for every request).
    http_asset_host,
};

#ifdef _WIN32
inline constexpr AssetOriginForm kAssetOriginForm = AssetOriginForm::http_asset_host;
#else
inline constexpr AssetOriginForm kAssetOriginForm = AssetOriginForm::custom_scheme;
#endif

}  // namespace velmora::platform
