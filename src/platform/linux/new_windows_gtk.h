// A page's requests for new windows: none is ever opened in the program.
// One for a page the window itself may show (opens_in_window decides) loads
// in the window; the ones a user started towards an outside web site go to
// the default browser (browser_url_for_new_window decides).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace velmora::platform {

// Called for every new-window request of a page, whichever way it arrives
// (a target="_blank" link as a policy decision, window.open as a "create").
// When the browser cannot be started, `notice` says so.
void handle_new_window(WebKitNavigationAction* action, WebKitWebView* view, GtkWidget* notice,
                       const std::function<bool(const std::string&)>& opens_in_window);

}  // namespace velmora::platform
