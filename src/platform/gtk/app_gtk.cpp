// GTK 3 + WebKitGTK 4.1 backend of the application layer.
#include "platform/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <vector>

#include "platform/gtk/downloads_gtk.h"
#include "platform/gtk/new_windows_gtk.h"
#include "platform/gtk/notice_gtk.h"
#include "platform/gtk/permissions_gtk.h"
#include "platform/gtk/test_observers_gtk.h"
#include "platform/gtk/web_data_gtk.h"
#include "platform/gtk/zoom_gtk.h"
#include "platform/paths.h"

namespace velmora::platform {

struct Window {
    std::string label;
    GtkWindow* gtk_window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* notice = nullptr;
    std::function<bool(const std::string&)> guard;
    // Scripts that arrive before the first page has loaded wait here, so a
    // failure message sent early still reaches the start page.
    bool loaded = false;
    std::vector<std::string> pending_scripts;
};

struct AppState {
    AppSetup setup;
    std::mutex mutex;                            // guards windows and cleanup
    std::map<std::string, Window*, std::less<>> windows;
    std::vector<std::function<void()>> cleanup;  // pre-exit clean-up table
    bool cleanup_done = false;
    std::atomic<bool> restart{false};
    std::atomic<bool> exit_requested{false};
    bool loop_running = false;                   // UI thread only
    bool toolkit_started = false;                // UI thread only
    GdkPixbuf* icon = nullptr;
    // Shared by all windows; made with the first one. UI thread only.
    WebKitWebContext* web_context = nullptr;
};

namespace {

// Runs fn on the UI thread (the default main context) from any thread.
void invoke_on_ui(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

Window* find_window(AppState& s, std::string_view label) {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(label);
    return it == s.windows.end() ? nullptr : it->second;
}

void quit_loop(AppState& s) {
    if (s.loop_running) {
        s.loop_running = false;
        gtk_main_quit();
    }
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* s = static_cast<AppState*>(data);
    std::string key = webkit_uri_scheme_request_get_path(request);
    if (key.empty()) key = "/";
    std::optional<Asset> asset = s->setup.find_asset ? s->setup.find_asset(key) : std::nullopt;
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
    auto* w = static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Subframe loads arrive here too, and WebKitGTK 4.1 gives them no
            // mark: frame name (only set for new windows), request headers,
            // navigation type and the view's uri are the same as for the top
            // level. Only response decisions know the main frame, and by then
            // the request has gone out. So the guard judges every frame: a
            // frame may show only what the window may show.
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!w->guard || !w->guard(uri ? uri : "")) webkit_policy_decision_ignore(decision);
            else webkit_policy_decision_use(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Pages may not open windows here; an outside link the user
            // asked for goes to the browser. Ignored, it raises no "create".
            hand_new_window_to_browser(webkit_navigation_policy_decision_get_navigation_action(
                                           WEBKIT_NAVIGATION_POLICY_DECISION(decision)),
                                       w->notice);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;  // responses: the web view's default handling
    }
}

// window.open arrives here (no policy decision comes first); no window is
// ever created.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    hand_new_window_to_browser(action, static_cast<Window*>(data)->notice);
    return nullptr;
}

void run_script(WebKitWebView* view, const std::string& script) {
    if (vl_test_observe_page_script) vl_test_observe_page_script(script.data(), script.size());
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_FINISHED || w->loaded) return;
    w->loaded = true;
    for (const auto& script : w->pending_scripts) run_script(view, script);
    w->pending_scripts.clear();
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

// The web context of all windows, made with the first one: its own data
// folders, the embedded assets under the asset scheme, download handling.
WebKitWebContext* web_context(AppState& s, const WebData& data) {
    if (s.web_context) return s.web_context;
    s.web_context = new_web_context(data);
    // The state outlives the context's use of it: it is kept until exit.
    webkit_web_context_register_uri_scheme(s.web_context, std::string(kAssetScheme).c_str(), serve_asset, &s, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(s.web_context),
                                                          std::string(kAssetScheme).c_str());
    handle_downloads(s.web_context);
    return s.web_context;
}

}  // namespace

bool AppHandle::has_window(std::string_view label) const { return find_window(*state_, label) != nullptr; }

void AppHandle::eval_script(std::string_view label, std::string script) const {
    invoke_on_ui([state = state_, label = std::string(label), script = std::move(script)] {
        Window* w = find_window(*state, label);
        if (!w) return;
        if (!w->loaded) w->pending_scripts.push_back(script);
        else run_script(w->view, script);
    });
}

Result<void> AppHandle::unminimize(std::string_view label) const {
    Window* w = find_window(*state_, label);
    if (!w) return fail("no window \"" + std::string(label) + "\"");
    gtk_window_deiconify(w->gtk_window);
    return {};
}

Result<void> AppHandle::show(std::string_view label) const {
    Window* w = find_window(*state_, label);
    if (!w) return fail("no window \"" + std::string(label) + "\"");
    gtk_widget_show_all(GTK_WIDGET(w->gtk_window));
    return {};
}

Result<void> AppHandle::set_focus(std::string_view label) const {
    Window* w = find_window(*state_, label);
    if (!w) return fail("no window \"" + std::string(label) + "\"");
    gtk_window_present(w->gtk_window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
}

void AppHandle::add_exit_resource(std::function<void()> release) const {
    std::lock_guard lock(state_->mutex);
    state_->cleanup.push_back(std::move(release));
}

void AppHandle::run_pre_exit_cleanup() const {
    std::vector<std::function<void()>> table;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cleanup_done) return;
        state_->cleanup_done = true;
        table.swap(state_->cleanup);
    }
    for (auto& release : table) release();
    invoke_on_ui([state = state_] {
        std::vector<GtkWindow*> windows;
        {
            std::lock_guard lock(state->mutex);
            for (auto& [label, w] : state->windows) windows.push_back(w->gtk_window);
        }
        for (GtkWindow* w : windows) gtk_widget_hide(GTK_WIDGET(w));
    });
}

void AppHandle::request_exit(bool restart) const {
    if (restart) state_->restart = true;
    state_->exit_requested = true;
    invoke_on_ui([state = state_] { quit_loop(*state); });
}

void AppHandle::post_to_ui(std::function<void()> fn) const { invoke_on_ui(std::move(fn)); }

std::string asset_url(std::string_view path) { return "velmora://localhost/" + std::string(path); }

Result<void> create_window(const AppHandle& app, const WindowSpec& spec) {
    AppState& s = *app.state();
    if (find_window(s, spec.label)) return fail("a window labelled \"" + spec.label + "\" already exists");

    auto* w = new Window;
    w->label = spec.label;
    w->guard = spec.navigation_guard;
    w->gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->gtk_window, spec.title.c_str());
    gtk_window_set_default_size(w->gtk_window, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(w->gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (s.icon) gtk_window_set_icon(w->gtk_window, s.icon);

    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web_context(s, spec.web_data)));
    // No native bridge of any kind: no script message handlers, no injected
    // objects; developer tools stay off.
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    handle_permission_requests(w->view, w->gtk_window, spec.permission_prompt_origin);
    enable_zoom(w->gtk_window, w->view, spec.web_data.zoom_file);

    // The notice floats over the page and takes no room from it.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w->view));
    w->notice = notice_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w->notice);
    g_object_set_data(G_OBJECT(w->view), "vl-notice", w->notice);
    gtk_container_add(GTK_CONTAINER(w->gtk_window), overlay);

    struct DestroyData {
        std::shared_ptr<AppState> state;
        Window* window;
    };
    g_signal_connect_data(
        w->gtk_window, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer p) {
            auto* d = static_cast<DestroyData*>(p);
            bool last;
            {
                std::lock_guard lock(d->state->mutex);
                d->state->windows.erase(d->window->label);
                last = d->state->windows.empty();
            }
            if (last) quit_loop(*d->state);
        }),
        new DestroyData{app.state(), w},
        +[](gpointer p, GClosure*) {
            auto* d = static_cast<DestroyData*>(p);
            delete d->window;
            delete d;
        },
        GConnectFlags(0));

    {
        std::lock_guard lock(s.mutex);
        s.windows.emplace(spec.label, w);
    }
    // Showing the window and starting the web process take a few hundred
    // milliseconds; doing it right after the caller's turn of the loop lets
    // whatever the caller starts next (the server) run alongside. The window
    // already exists: it can be found, and scripts for it wait for the page.
    struct FirstLoad {
        std::shared_ptr<AppState> state;
        std::string label;
        std::string url;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer p) -> gboolean {
            auto* load = static_cast<FirstLoad*>(p);
            if (Window* window = find_window(*load->state, load->label)) {
                webkit_web_view_load_uri(window->view, load->url.c_str());
                gtk_widget_show_all(GTK_WIDGET(window->gtk_window));
            }
            return G_SOURCE_REMOVE;
        },
        new FirstLoad{app.state(), spec.label, spec.start_url}, [](gpointer p) { delete static_cast<FirstLoad*>(p); });
    return {};
}

Result<AppHandle> build_app(const AppSetup& setup) {
    auto state = std::make_shared<AppState>();
    state->setup = setup;
    return AppHandle(state);
}

Result<void> start_toolkit(const AppHandle& app) {
    AppState& s = *app.state();
    if (s.toolkit_started) return {};
    if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open display");
    s.toolkit_started = true;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", !desktop_prefers_light(), nullptr);
    if (!s.setup.window_icon_png.empty()) {
        GInputStream* in = g_memory_input_stream_new_from_data(s.setup.window_icon_png.data(),
                                                               static_cast<gssize>(s.setup.window_icon_png.size()), nullptr);
        s.icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);  // no icon on failure
        g_object_unref(in);
    }
    return {};
}

int run_app(const AppHandle& app, const RunCallbacks& callbacks) {
    AppState& s = *app.state();
    // SIGINT/SIGTERM end the loop like closing the window, so the exit
    // handling (stopping the server) always runs.
    for (int sig : {SIGINT, SIGTERM}) {
        g_unix_signal_add(
            sig,
            [](gpointer p) -> gboolean {
                quit_loop(*static_cast<AppState*>(p));
                return G_SOURCE_CONTINUE;
            },
            &s);
    }

    struct Ready {
        AppHandle app;
        const RunCallbacks* callbacks;
        int status = 0;
    } ready{app, &callbacks};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto* r = static_cast<Ready*>(p);
            if (r->callbacks->on_ready) {
                auto result = r->callbacks->on_ready(r->app);
                if (!result) {
                    g_printerr("Failed to setup app: %s\n", result.message().c_str());
                    r->status = 1;
                    quit_loop(*r->app.state());
                }
            }
            return G_SOURCE_REMOVE;
        },
        &ready, nullptr);

    if (!s.exit_requested) {
        s.loop_running = true;
        gtk_main();
    }
    s.loop_running = false;
    if (ready.status != 0) return ready.status;

    if (callbacks.on_exit) callbacks.on_exit(app);
    app.run_pre_exit_cleanup();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

    if (s.restart) {
        auto exe = executable_path();
        const auto& args = command_line();
        if (exe && !args.empty()) {
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe->c_str(), argv.data());
        }
        g_printerr("velmora: restart failed\n");
        return 1;
    }
    return 0;
}

}  // namespace velmora::platform
