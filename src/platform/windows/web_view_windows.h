// The web view inside the main window's client area, as the window frame
// uses it: Microsoft WebView2 (web_view_webview2_windows.cpp). The engine
// comes up asynchronously; until then navigations, bounds and scripts wait.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/embedded_asset.h"
#include "common/result.h"
#include "platform/app.h"
#include "platform/windows/permissions_windows.h"

namespace velmora::platform::windows {

struct WebViewEvents {
    // Asked for every navigation of the top level, and of frames, redirects
    // included; false cancels it.
    std::function<bool(const std::string& url)> navigation_starting;
    std::function<bool(const std::string& url)> frame_navigation_starting;
    // Whenever a page has finished loading (a cancelled navigation loaded
    // nothing and does not count); after the first, scripts held back until
    // then have run.
    std::function<void()> load_finished;
    // A page asked for a new window (target="_blank", window.open), which
    // never opens; `user_initiated`: a click or key of the user started it.
    // Called from the engine's event: the receiver posts any real work.
    std::function<void(const std::string& url, bool user_initiated)> new_window_requested;
    // The page at `page_url` asks for a permission; `answer` is called once,
    // on the UI thread, at once or later. Unset: every request is refused.
    std::function<void(const std::string& page_url, const PermissionKind& kind, std::function<void(bool)> answer)>
        permission_requested;
    // Something the user should read in the window (a download saved, or
    // why not).
    std::function<void(const std::string& text)> notice;
    // The engine could not start (no WebView2 Runtime, ...) or its browser
    // process is gone: the window can show no page. `message` tells the
    // user why. Called from the engine's callbacks: the receiver must not
    // run a nested loop inside the call.
    std::function<void(const std::string& message)> engine_failed;
    // Tab or Shift+Tab (`forward` false) left the page: true when the
    // receiver took the focus (the notice bar's buttons); otherwise the
    // focus stays in the page and goes round.
    std::function<bool(bool forward)> focus_leaving;
};

// Why the page gets the keyboard focus: given back to it (activation,
// hand-off), or Tab / Shift+Tab coming in from the window's other controls.
enum class FocusFrom { Programmatic, Next, Previous };

// "WebView2 <runtime version>", or why no runtime can be had.
std::string engine_description();

struct WebViewSetup {
    // The embedded assets, served at http://velmora.localhost/<key>.
    std::function<std::optional<EmbeddedAsset>(std::string_view key)> find_asset;
    // Where the engine keeps its profile (never beside the executable,
    // which a standard user may not write under Program Files).
    std::filesystem::path user_data_folder;
    // Where the page zoom is kept between starts; empty: not kept.
    std::filesystem::path zoom_file;
    // The runtime's inspector (F12, Ctrl+Shift+I, the context menu's
    // "Inspect").
    bool developer_tools = false;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Fills `bounds` of the parent window (physical pixels).
    virtual void resize(const RECT& bounds) = 0;
    // The page gets the keyboard focus; false while the engine is not up yet
    // (nothing could take the focus).
    virtual bool focus(FocusFrom from = FocusFrom::Programmatic) = 0;
    // The parent window moved on the screen: the engine's pop-ups (drop-down
    // lists, pickers, IME candidates) and accessibility rectangles follow.
    virtual void parent_moved() = 0;
    // Hidden while the parent is minimised: a page nobody sees costs no
    // rendering.
    virtual void set_visible(bool visible) = 0;
    virtual void navigate(const std::string& url) = 0;
    // Runs the script in the page without waiting for it.
    virtual void run_script(const std::string& script) = 0;
    // Adds the session cookie, or with `remove` deletes the cookie of that
    // name, host and path; `done` runs once, on the UI thread, when the
    // store's own list shows the change (or why not). Waits for the engine
    // like navigate.
    virtual void change_cookie(const SessionCookie& cookie, bool remove, std::function<void(Result<void>)> done) = 0;
    // Asks the page whether it may go by navigating the view away (to
    // about:blank): the page's beforeunload handler runs first and may put
    // the runtime's own leave/stay question. `then` runs once the page has
    // let go and about:blank has loaded (or not within kPageAnswerLimitMs of
    // letting go); after "Stay" the navigation never starts and `then` never
    // runs. At once without a running engine. Called from the engine's
    // callbacks: `then` must only post work.
    virtual void ask_to_leave(std::function<void()> then) = 0;
};

// UI thread, with COM initialised as a single-threaded apartment. The web
// view for `parent`; an engine that cannot start reports through
// events.engine_failed (possibly later, from the loop).
std::unique_ptr<WebView> create_web_view(HWND parent, const WebViewSetup& setup, WebViewEvents events);

// UI thread. Closes every web view of the process (their pages go; the
// windows stay) and returns the ids of their browser processes, which end
// afterwards, asynchronously: before an installer replaces the program, so
// that the next start does not find the profile still in use.
std::vector<DWORD> close_web_views();

}  // namespace velmora::platform::windows
