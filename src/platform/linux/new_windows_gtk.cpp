#include "platform/linux/new_windows_gtk.h"

#include "common/external_link.h"
#include "platform/browser_launch.h"
#include "platform/linux/notice_gtk.h"

namespace velmora::platform {

void hand_new_window_to_browser(WebKitNavigationAction* action, GtkWidget* notice) {
    if (!action) return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = browser_url_for_new_window(uri ? uri : "", webkit_navigation_action_is_user_gesture(action));
    if (!url) return;
    if (auto opened = open_in_browser(*url); !opened)
        notice_show(notice, "Could not open " + *url + " in the web browser: " + opened.message());
}

}  // namespace velmora::platform
