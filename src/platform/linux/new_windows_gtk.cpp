/*
 * Sends a page's new-window request either back into the same view, when opens_in_window accepts
 * its URL, or to the default browser when browser_url_for_new_window yields a URL, with a notice
 * if the browser cannot start.
 */
#include "platform/linux/new_windows_gtk.h"

#include "common/external_link.h"
#include "platform/browser_launch.h"
#include "platform/linux/notice_gtk.h"

namespace velmora::platform {
namespace {

// Carries the URL to the idle callback; the weak reference turns null if the view is destroyed
// first, and the load is then dropped.
struct PendingLoad {
    GWeakRef view;  // the window may be gone by then
    std::string url;
};

}  // namespace

void handle_new_window(WebKitNavigationAction* action, WebKitWebView* view, GtkWidget* notice,
                       const std::function<bool(const std::string&)>& opens_in_window) {
    if (!action) return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string requested = uri ? uri : "";
    if (opens_in_window && opens_in_window(requested)) {
        // A load of its own, judged by the guard like any other; from the
        // loop, as the request is being decided right now.
        auto* load = new PendingLoad;
        g_weak_ref_init(&load->view, view);
        load->url = requested;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* load = static_cast<PendingLoad*>(p);
                if (auto* v = static_cast<WebKitWebView*>(g_weak_ref_get(&load->view))) {
                    webkit_web_view_load_uri(v, load->url.c_str());
                    g_object_unref(v);
                }
                return G_SOURCE_REMOVE;
            },
            load,
            [](gpointer p) {
                auto* load = static_cast<PendingLoad*>(p);
                g_weak_ref_clear(&load->view);
                // Runs once the idle source is removed, so the PendingLoad is freed whether or not
                // the view still existed.
                delete load;
            });
        return;
    }
    auto url = browser_url_for_new_window(requested, webkit_navigation_action_is_user_gesture(action));
    if (!url) return;
    if (auto opened = open_in_browser(*url); !opened)
        notice_show(notice, "Could not open " + *url + " in the web browser: " + opened.message());
}

}  // namespace velmora::platform
