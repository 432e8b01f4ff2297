// GTK 3 + WebKitGTK 4.1 backend of the application layer: the native
// windows, their web views and the GLib loop behind the portable core's hooks.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "common/app_log.h"
#include "common/startup_trace.h"
#include "platform/app.h"
#include "platform/app_backend.h"
#include "platform/linux/cookies_gtk.h"
#include "platform/linux/downloads_gtk.h"
#include "platform/linux/new_windows_gtk.h"
#include "platform/linux/notice_gtk.h"
#include "platform/linux/page_keys_gtk.h"
#include "platform/linux/page_leave_gtk.h"
#include "platform/linux/permissions_gtk.h"
#include "platform/linux/test_observers_gtk.h"
#include "platform/linux/web_data_gtk.h"
#include "platform/linux/window_state_gtk.h"
#include "platform/linux/zoom_gtk.h"
#include "platform/process.h"

namespace velmora::platform {

struct NativeWindow {
    std::string label;
    GtkWindow* gtk_window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* notice = nullptr;
    std::function<bool(const std::string&)> guard;
    std::function<bool(const std::string&)> opens_in_window;
    std::shared_ptr<AppEvents> events;  // kept alive while the window lives
    // What the web view is made from, when the first page is loaded.
    WebData web_data;
    std::function<std::optional<std::string>(const std::string&)> permission_prompt_origin;
    bool developer_tools = false;
};

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& find_asset = *static_cast<const std::function<std::optional<EmbeddedAsset>(std::string_view)>*>(data);
    std::string key = webkit_uri_scheme_request_get_path(request);
    if (key.empty()) key = "/";
    std::optional<EmbeddedAsset> asset = find_asset ? find_asset(key) : std::nullopt;
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", key.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The asset lives for the whole process: no copy needed.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
    std::string mime(asset->mime_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->size), mime.c_str());
    g_object_unref(stream);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Subframe loads arrive here too, and WebKitGTK 4.1 gives them no
            // mark: frame name (only set for new windows), request headers,
            // navigation type and the view's uri are the same as for the top
            // level. Only response decisions know the main frame, and by then
            // the request has gone out. So the frame guard judges every
            // navigation, the top level's included.
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            trace_step("navigation asked");
            if (!w->guard || !w->guard(uri ? uri : "")) {
                webkit_policy_decision_ignore(decision);
                trace_step("navigation refused");
            } else {
                webkit_policy_decision_use(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Pages may not open windows here: the server's own pages load
            // in the window, an outside link the user asked for goes to the
            // browser. Ignored, it raises no "create".
            handle_new_window(webkit_navigation_policy_decision_get_navigation_action(
                                  WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                              w->view, w->notice, w->opens_in_window);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;  // responses: the web view's default handling
    }
}

// window.open arrives here (no policy decision comes first); no window is
// ever created.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    handle_new_window(action, w->view, w->notice, w->opens_in_window);
    return nullptr;
}

// Load steps of the start page and of the page after it, for the start-up
// timeline.
void trace_load(WebKitWebView* view, WebKitLoadEvent event) {
    const char* uri = webkit_web_view_get_uri(view);
    const bool start_page = uri && std::string_view(uri).substr(0, kAssetScheme.size() + 1) ==
                                       std::string(kAssetScheme) + ":";
    if (event == WEBKIT_LOAD_COMMITTED) trace_step(start_page ? "start page committed" : "page committed");
    if (event == WEBKIT_LOAD_FINISHED) trace_step(start_page ? "start page finished" : "page finished");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    trace_load(view, event);
    if (event == WEBKIT_LOAD_FINISHED) w->events->page_loaded(w->label);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    app_log::write(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "web view failed: its web process exceeded the memory limit"
                   : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "web view: its web process was ended"
                                                                    : "web view failed: its web process crashed");
}

// The desktop's colour preference: light only when it asks for light
// (GNOME's color-scheme "prefer-light"); otherwise pages see a dark theme.
bool desktop_prefers_light() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    bool light = false;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        gchar* value = g_settings_get_string(settings, "color-scheme");
        light = value && g_strcmp0(value, "prefer-light") == 0;
        g_free(value);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return light;
}

// F12 and Ctrl+Shift+I open the inspector, when it is on.
gboolean on_inspector_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const bool f12 = event->keyval == GDK_KEY_F12 && modifiers == 0;
    const bool ctrl_shift_i = (event->keyval == GDK_KEY_I || event->keyval == GDK_KEY_i) &&
                              modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    if (!f12 && !ctrl_shift_i) return FALSE;
    webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    return TRUE;
}

// Destroys the window, its place kept first; nothing when it is gone by then.
std::function<void()> close_window_later(GtkWindow* window) {
    auto alive = std::make_shared<GtkWidget*>(GTK_WIDGET(window));
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(alive.get()));
    // The slot outlives the window (the shared pointer is kept by this
    // function's copies): the weak pointer only ever writes null into it.
    return [alive] {
        GtkWidget* widget = *alive;
        if (!widget) return;
        g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(alive.get()));
        *alive = nullptr;
        keep_window_state_now(GTK_WINDOW(widget));
        gtk_widget_destroy(widget);
    };
}

// Runs a boxed std::function once, from a GLib source.
gboolean run_boxed(gpointer p) {
    (*static_cast<std::function<void()>*>(p))();
    return G_SOURCE_REMOVE;
}

void delete_boxed(gpointer p) { delete static_cast<std::function<void()>*>(p); }

class GtkBackend final : public AppBackend {
public:
    GtkBackend(AppSetup setup, AppEvents& events) : setup_(std::move(setup)), events_(events) {}

    Result<void> start_toolkit() override {
        if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open display");
        if (!setup_.window_icon_png.empty()) {
            GInputStream* in = g_memory_input_stream_new_from_data(
                setup_.window_icon_png.data(), static_cast<gssize>(setup_.window_icon_png.size()), nullptr);
            icon_ = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);  // no icon on failure
            g_object_unref(in);
        }
        return {};
    }

    Result<NativeWindow*> create_window(const WindowSpec& spec, std::shared_ptr<AppEvents> events) override {
        auto* w = new NativeWindow;
        w->label = spec.label;
        w->guard = spec.frame_navigation_guard ? spec.frame_navigation_guard : spec.navigation_guard;
        w->opens_in_window = spec.opens_in_window;
        w->events = std::move(events);
        w->gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(w->gtk_window, spec.title.c_str());
        place_and_keep_window(w->gtk_window, spec);
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(w->gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        if (icon_) gtk_window_set_icon(w->gtk_window, icon_);

        w->web_data = spec.web_data;
        w->permission_prompt_origin = spec.permission_prompt_origin;
        w->developer_tools = spec.developer_tools;

        // A user's close asks the page first; the window goes once it lets go.
        g_signal_connect(w->gtk_window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer p) -> gboolean {
                             auto* window = static_cast<NativeWindow*>(p);
                             if (!window->view) {
                                 keep_window_state_now(GTK_WINDOW(widget));
                                 return FALSE;
                             }
                             platform::ask_page_to_leave(window->view, close_window_later(GTK_WINDOW(widget)));
                             return TRUE;
                         }),
                         w);

        g_signal_connect_data(
            w->gtk_window, "destroy",
            G_CALLBACK(+[](GtkWidget*, gpointer p) {
                auto* window = static_cast<NativeWindow*>(p);
                window->events->window_destroyed(window->label);
            }),
            w, +[](gpointer p, GClosure*) { delete static_cast<NativeWindow*>(p); }, GConnectFlags(0));
        return w;
    }

    // The web view is made with the first load, not with the window: making
    // it (the engine's context and settings) takes tens of milliseconds,
    // which then run while whatever was started after the window (the
    // server) gets going.
    void load(NativeWindow& w, const std::string& url) override {
        if (!w.view) make_web_view(w);
        webkit_web_view_load_uri(w.view, url.c_str());
        apply_colour_preference();
    }

    void run_script(NativeWindow& w, const std::string& script) override {
        trace_step("script run");
        if (vl_test_observe_page_script) vl_test_observe_page_script(script.data(), script.size());
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    void show_notice(NativeWindow& w, const std::string& text, std::vector<NoticeAction> actions) override {
        if (!w.view) make_web_view(w);
        notice_show(w.notice, text, std::move(actions));
    }

    // The store belongs to the web context, which the first window makes.
    void set_cookie(NativeWindow& w, const SessionCookie& cookie, std::function<void(Result<void>)> done) override {
        change_session_cookie(web_context(w.web_data), cookie, false, std::move(done));
    }
    void delete_cookie(NativeWindow& w, const SessionCookie& cookie, std::function<void(Result<void>)> done) override {
        change_session_cookie(web_context(w.web_data), cookie, true, std::move(done));
    }

    void show(NativeWindow& w) override { gtk_widget_show_all(GTK_WIDGET(w.gtk_window)); }
    void unminimize(NativeWindow& w) override { gtk_window_deiconify(w.gtk_window); }
    void focus(NativeWindow& w) override {
        gtk_window_present(w.gtk_window);
        if (w.view) gtk_widget_grab_focus(GTK_WIDGET(w.view));
    }
    void hide(NativeWindow& w) override {
        keep_window_state_now(w.gtk_window);
        gtk_widget_hide(GTK_WIDGET(w.gtk_window));
        // Gone from the screen now, even if the loop does not turn again.
        gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(w.gtk_window)));
    }
    void ask_page_to_leave(NativeWindow& w, std::function<void()> then) override {
        platform::ask_page_to_leave(w.view, std::move(then));
    }

    void run_loop() override {
        // SIGINT/SIGTERM/SIGHUP (a logout) end the loop like closing the
        // window, so the exit handling (stopping the server) always runs.
        if (!signals_watched_) {
            signals_watched_ = true;
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
                g_unix_signal_add(
                    sig,
                    [](gpointer p) -> gboolean {
                        static_cast<AppEvents*>(p)->end_requested();
                        return G_SOURCE_CONTINUE;
                    },
                    &events_);
            }
        }
        gtk_main();
    }

    void quit_loop() override { gtk_main_quit(); }

    void drain_pending() override {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }

    // The hand-off listener lives on the default main context: turning it
    // keeps hand-offs answered while the server is given its time.
    void wait_answering(std::chrono::milliseconds limit) override {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            g_usleep(static_cast<gulong>(std::min<long long>(left.count(), 10)) * 1000);
        }
    }

    void post_to_ui(std::function<void()> fn) override {
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_boxed, new std::function<void()>(std::move(fn)),
                                   delete_boxed);
    }

    void defer(Defer when, std::function<void()> fn) override {
        g_idle_add_full(when == Defer::before_pending_events ? G_PRIORITY_HIGH : G_PRIORITY_HIGH_IDLE, run_boxed,
                        new std::function<void()>(std::move(fn)), delete_boxed);
    }

    void exec_again() override { exec_self(); }

private:
    // Pages follow the desktop's colour preference. Applying it makes GTK
    // load its theme again (tens of milliseconds), so it comes once the
    // first page is on its way: the web engine starts its processes
    // meanwhile and hands the preference on before the page is drawn.
    void apply_colour_preference() {
        if (colour_preference_applied_) return;
        colour_preference_applied_ = true;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", !desktop_prefers_light(),
                     nullptr);
    }

    void make_web_view(NativeWindow& w) {
        w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context(w.web_data)));
        // No native bridge of any kind: no script message handlers, no injected
        // objects; developer tools only when asked for (VL_DEVTOOLS).
        WebKitSettings* settings = webkit_web_view_get_settings(w.view);
        webkit_settings_set_enable_developer_extras(settings, w.developer_tools);
        if (w.developer_tools)
            g_signal_connect(w.gtk_window, "key-press-event", G_CALLBACK(on_inspector_key), w.view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
        g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
        g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
        g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
        watch_page_leave(w.view);
        handle_permission_requests(w.view, w.gtk_window, w.permission_prompt_origin);
        enable_zoom(w.gtk_window, w.view, w.web_data.zoom_file);

        // The notice floats over the page and takes no room from it.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w.view));
        w.notice = notice_new();
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w.notice);
        enable_page_keys(w.gtk_window, w.view, GTK_OVERLAY(overlay), kAssetScheme);
        g_object_set_data(G_OBJECT(w.view), "vl-notice", w.notice);
        gtk_container_add(GTK_CONTAINER(w.gtk_window), overlay);
        if (gtk_widget_get_visible(GTK_WIDGET(w.gtk_window))) gtk_widget_show_all(overlay);
        trace_step("web view made");
    }

    // The web context of all windows, made with the first one: its own data
    // folders, the embedded assets under the asset scheme, download handling.
    WebKitWebContext* web_context(const WebData& data) {
        if (web_context_) return web_context_;
        web_context_ = new_web_context(data);
        // The setup outlives the context's use of it: it is kept until exit.
        webkit_web_context_register_uri_scheme(web_context_, std::string(kAssetScheme).c_str(), serve_asset,
                                               &setup_.find_asset, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_),
                                                              std::string(kAssetScheme).c_str());
        handle_downloads(web_context_);
        return web_context_;
    }

    AppSetup setup_;
    AppEvents& events_;
    GdkPixbuf* icon_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;  // shared by all windows
    bool signals_watched_ = false;
    bool colour_preference_applied_ = false;
};

}  // namespace

Result<AppHandle> build_app(const AppSetup& setup) {
    return build_app_with([setup](AppEvents& events) { return std::make_unique<GtkBackend>(setup, events); });
}

std::string asset_url(std::string_view path) { return "velmora://localhost/" + std::string(path); }

std::string web_engine_description() {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
}

}  // namespace velmora::platform
