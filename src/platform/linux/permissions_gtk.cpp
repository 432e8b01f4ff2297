/*
 * Handles a web view's permission requests by asking the user once for each pair of page origin
 * and request kind, then reusing that answer for the rest of the run. The window's policy callback
 * turns the page address into an origin; requests with no origin are denied without a dialog.
 * While a dialog for a pair is open, further requests for that pair are queued with a reference
 * held, and its response answers all of them at once. The state lives in a heap object freed by
 * the signal connection's destroy notify.
 */
#include "platform/linux/permissions_gtk.h"

#include <map>
#include <utility>
#include <vector>

namespace velmora::platform {
namespace {

// The key, together with the origin, decides which requests share a dialog and a remembered
// answer.
struct Kind {
    std::string key;       // what the answer is remembered under, with the origin
    std::string activity;  // "... wants to <activity>."
};

Kind kind_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {"notifications", "show notifications"};
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {"geolocation", "know your location"};
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return {"display", "see your screen"};
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        if (audio && video) return {"camera+microphone", "use your camera and microphone"};
        if (video) return {"camera", "use your camera"};
        return {"microphone", "use your microphone"};
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {"device-info", "see which cameras and microphones you have"};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {"clipboard", "read your clipboard"};
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {"pointer-lock", "hide and capture the mouse pointer"};
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {"media-keys", "play protected media"};
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {"website-data", "use its data inside another site"};
    // Unknown request types are keyed by their GType name, so each such type gets its own dialog
    // and answer rather than sharing one.
    return {G_OBJECT_TYPE_NAME(request), "use a feature that needs your permission"};
}

// One per view; it lives as long as the "permission-request" connection and is deleted with it.
struct Permissions {
    GtkWindow* parent = nullptr;
    PermissionPromptOrigin prompt_origin;
    // (origin, kind) -> allowed; for the run only.
    std::map<std::pair<std::string, std::string>, bool> answers;
    // Requests waiting for the dialog of their (origin, kind).
    std::map<std::pair<std::string, std::string>, std::vector<WebKitPermissionRequest*>> waiting;
};

void answer(WebKitPermissionRequest* request, bool allowed) {
    if (allowed) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
}

struct DialogData {
    Permissions* permissions;
    // The (origin, kind) pair whose queued requests this dialog answers.
    std::pair<std::string, std::string> key;
};

void ask(Permissions* p, const std::pair<std::string, std::string>& key, const std::string& activity) {
    // The origin and activity are passed as arguments to the "%s wants to %s." format, never as
    // the format itself.
    GtkWidget* dialog = gtk_message_dialog_new(p->parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s wants to %s.", key.first.c_str(),
                                               activity.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "Your answer applies until Velmora is closed.");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    // Not modal: the page and its own dialogs keep working meanwhile.
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* dd = static_cast<DialogData*>(data);
            // A response other than Allow, such as Escape, closing the window or the default Deny,
            // records a denial.
            const bool allowed = response == GTK_RESPONSE_ACCEPT;  // Esc and closing deny
            // The answer is stored before the queue is drained, so a request for this pair that
            // arrives afterwards is answered directly from the remembered answers instead of
            // opening a second dialog.
            dd->permissions->answers[dd->key] = allowed;
            // The queue is moved out and its entry erased before any request is answered, so the
            // loop only touches the local copy.
            auto requests = std::move(dd->permissions->waiting[dd->key]);
            dd->permissions->waiting.erase(dd->key);
            for (WebKitPermissionRequest* r : requests) {
                answer(r, allowed);
                // Drops the reference taken when the request was queued.
                g_object_unref(r);
            }
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new DialogData{p, key}, +[](gpointer data, GClosure*) { delete static_cast<DialogData*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* p = static_cast<Permissions*>(data);
    const char* page = webkit_web_view_get_uri(view);
    // A null policy counts the same as a policy that returns no origin: the request is denied and
    // no dialog appears.
    std::optional<std::string> origin = p->prompt_origin ? p->prompt_origin(page ? page : "") : std::nullopt;
    if (!origin) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    const Kind kind = kind_of(request);
    const auto key = std::make_pair(*origin, kind.key);
    if (auto known = p->answers.find(key); known != p->answers.end()) {
        answer(request, known->second);
        return TRUE;
    }
    auto& queue = p->waiting[key];
    // The reference keeps the request alive after this handler returns; returning TRUE tells
    // WebKit the request will be answered later.
    queue.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
    // Only the first queued request for a pair opens a dialog. Example: two camera requests from
    // one origin before any answer share one dialog and are both allowed or both denied.
    if (queue.size() == 1) ask(p, key, kind.activity);
    return TRUE;
}

}  // namespace

void handle_permission_requests(WebKitWebView* view, GtkWindow* parent, PermissionPromptOrigin prompt_origin) {
    // The answers start empty for each view, so remembered answers are never shared between views.
    auto* p = new Permissions{parent, std::move(prompt_origin), {}, {}};
    g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), p,
                          +[](gpointer data, GClosure*) { delete static_cast<Permissions*>(data); }, GConnectFlags(0));
}

}  // namespace velmora::platform
