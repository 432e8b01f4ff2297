/*
 * Adds or deletes a session cookie in a web context's cookie store without blocking.
 * change_session_cookie builds the cookie, puts the remove flag and the callback in a
 * heap-allocated Pending, and starts the cookie manager's add or delete call. When that call
 * completes, finished calls the matching finish function, passes success or failure to the
 * callback, and frees the Pending.
 */
#include "platform/linux/cookies_gtk.h"

#include <libsoup/soup.h>

#include <string>

namespace velmora::platform {
namespace {

// Carries the request through the asynchronous call; finished deletes it after using it.
struct Pending {
    bool remove = false;
    std::function<void(Result<void>)> done;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    auto* manager = WEBKIT_COOKIE_MANAGER(source);
    GError* error = nullptr;
    // The finish function must match the call that was started, which is why the remove flag is
    // stored in Pending.
    const gboolean ok = pending->remove ? webkit_cookie_manager_delete_cookie_finish(manager, result, &error)
                                        : webkit_cookie_manager_add_cookie_finish(manager, result, &error);
    if (ok) {
        pending->done({});
    } else {
        // The store's own error message is appended only when it provides one.
        pending->done(fail(std::string("the cookie store refused the cookie") +
                           (error && error->message ? std::string(": ") + error->message : std::string())));
    }
    if (error) g_error_free(error);
    delete pending;
}

}  // namespace

void change_session_cookie(WebKitWebContext* context, const SessionCookie& cookie, bool remove,
                           std::function<void(Result<void>)> done) {
    WebKitCookieManager* manager =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
    // max-age -1: a session cookie, never written to the persistent store.
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.host.c_str(), "/", -1);
    soup_cookie_set_http_only(soup, TRUE);
    soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX);
    auto* pending = new Pending{remove, std::move(done)};
    if (remove) webkit_cookie_manager_delete_cookie(manager, soup, nullptr, finished, pending);
    else webkit_cookie_manager_add_cookie(manager, soup, nullptr, finished, pending);
    soup_cookie_free(soup);
}

}  // namespace velmora::platform
