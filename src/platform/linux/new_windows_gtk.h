// A page's requests for new windows: none is ever opened in the program;
// the ones a user started towards an outside web site go to the default
// browser (browser_url_for_new_window decides).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::platform {

// Called for every new-window request of a page, whichever way it arrives
// (a target="_blank" link as a policy decision, window.open as a "create").
// When the browser cannot be started, `notice` says so.
void hand_new_window_to_browser(WebKitNavigationAction* action, GtkWidget* notice);

}  // namespace velmora::platform
