// The web view inside the main window's client area, as the window frame
// uses it. The engine behind it (WebView2) is built separately; until it
// exists, create_web_view gives none and a window shows no page.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace velmora::platform::windows {

struct WebViewEvents {
    // Asked for every top-level navigation, redirects included; false
    // cancels it.
    std::function<bool(const std::string& url)> navigation_starting;
    // Once, when the first page has finished loading: scripts held back
    // until then may run.
    std::function<void()> first_load_finished;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Fills `bounds` of the parent window (physical pixels).
    virtual void resize(const RECT& bounds) = 0;
    virtual void navigate(const std::string& url) = 0;
    // Runs the script in the page without waiting for it.
    virtual void run_script(const std::string& script) = 0;
};

// UI thread. The web view for `parent`; null when no engine is available,
// in which case the window has no page and scripts sent to it go nowhere.
std::unique_ptr<WebView> create_web_view(HWND parent, WebViewEvents events);

}  // namespace velmora::platform::windows
