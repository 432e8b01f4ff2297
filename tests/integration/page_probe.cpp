// Test harness, not part of the product: opens the real main window (real
// platform layer, embedded start page, navigation guard) and runs steps
// given on the command line, printing one JSON object per line on stdout.
//
//   page_probe [--allow-all] STEP...
//     script=JS   run JS through AppHandle::eval_script, as the launcher does
//     fail=MSG    script=window.vlFail(<MSG as JSON string>);
//     faillog=LOG script=window.vlFail("The server failed.", <LOG as JSON string>);
//     port=N      set SERVER_PORT
//     wait=MS     pause
//     eval=EXPR   once the first page has loaded: print {"eval":EXPR,"value":...}
//     windows     print {"windows":N}, the number of visible top-level windows
//     hold        keep running until the window is closed from outside
//   Every navigation decision the window is asked for is printed as
//   {"policy":"navigation"|"new-window","uri":...}.
//   --allow-all replaces the guard by one that allows everything (control).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/start_page_script.h"
#include "config/app_config.h"
#include "launcher/app_setup.h"
#include "launcher/main_window.h"
#include "launcher/navigation_guard.h"
#include "platform/app.h"

namespace {

using namespace velmora;

struct Step {
    std::string kind, arg;
};

struct Probe {
    std::vector<Step> steps;
    std::size_t next = 0;
    platform::AppHandle* app = nullptr;
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    bool loaded = false;
    bool waiting_for_load = false;
};

Probe probe;

void print(const nlohmann::json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

void run_steps();

void continue_later(unsigned ms) {
    g_timeout_add(ms, [](gpointer) -> gboolean {
        run_steps();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* expr = static_cast<std::string*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    nlohmann::json line{{"eval", *expr}};
    if (!value) {
        line["error"] = error ? error->message : "unknown";
        if (error) g_error_free(error);
    } else {
        char* json = jsc_value_to_json(value, 0);
        line["value"] = json ? nlohmann::json::parse(json) : nlohmann::json();
        g_free(json);
        g_object_unref(value);
    }
    delete expr;
    print(line);
    run_steps();
}

int visible_toplevels() {
    int count = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) ++count;
    g_list_free(all);
    return count;
}

void run_steps() {
    while (probe.next < probe.steps.size()) {
        const Step& step = probe.steps[probe.next];
        if (step.kind == "eval" && !probe.loaded) {
            probe.waiting_for_load = true;  // resumed by load-changed
            return;
        }
        ++probe.next;
        if (step.kind == "script") {
            probe.app->eval_script(launcher::kMainWindowLabel, step.arg);
        } else if (step.kind == "fail") {
            probe.app->eval_script(launcher::kMainWindowLabel, launcher::fail_script(step.arg));
        } else if (step.kind == "faillog") {
            probe.app->eval_script(launcher::kMainWindowLabel, launcher::fail_script("The server failed.", step.arg));
        } else if (step.kind == "port") {
            launcher::SERVER_PORT = static_cast<std::uint16_t>(std::stoul(step.arg));
        } else if (step.kind == "wait") {
            continue_later(static_cast<unsigned>(std::stoul(step.arg)));
            return;
        } else if (step.kind == "eval") {
            webkit_web_view_evaluate_javascript(probe.view, step.arg.c_str(), -1, nullptr, nullptr, nullptr,
                                                on_evaluated, new std::string(step.arg));
            return;
        } else if (step.kind == "windows") {
            print({{"windows", visible_toplevels()}});
        } else if (step.kind == "hold") {
            return;  // until the window is closed
        }
    }
    gtk_window_close(probe.window);
}

// The window makes its web view with the first load; every load-changed
// emission is seen here, the first one names the view.
gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    if (!probe.view) probe.view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
    auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&params[1]));
    if (event != WEBKIT_LOAD_FINISHED || probe.loaded) return TRUE;
    probe.loaded = true;
    if (probe.waiting_for_load) {
        probe.waiting_for_load = false;
        run_steps();
    }
    return TRUE;
}

// Sees every decide-policy emission before any handler, so the log shows
// what the window was asked, whatever the platform layer then decided.
gboolean log_policy(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&params[1]));
    auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    print({{"policy", type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? "navigation" : "new-window"},
           {"uri", uri ? uri : ""}});
    return TRUE;
}

// The main window is the only top-level window when the probe starts.
GtkWindow* find_main_gtk_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = all && !all->next ? GTK_WINDOW(all->data) : nullptr;
    g_list_free(all);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    bool allow_all = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--allow-all") {
            allow_all = true;
            continue;
        }
        auto eq = a.find('=');
        probe.steps.push_back({a.substr(0, eq), eq == std::string::npos ? "" : a.substr(eq + 1)});
    }

    auto app = platform::build_app(launcher::embedded_app_setup());
    if (!app) {
        std::fprintf(stderr, "page_probe: %s\n", app.message().c_str());
        return 2;
    }
    if (auto toolkit = platform::start_toolkit(*app); !toolkit) {
        std::fprintf(stderr, "page_probe: %s\n", toolkit.message().c_str());
        return 2;
    }
    probe.app = &*app;
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));  // registers the signal
    g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, log_policy, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                               nullptr);

    platform::RunCallbacks callbacks;
    callbacks.on_ready = [allow_all](const platform::AppHandle& handle) -> Result<void> {
        platform::WindowSpec spec = launcher::main_window_spec();
        if (allow_all) spec.navigation_guard = spec.frame_navigation_guard = [](const std::string&) { return true; };
        if (auto made = platform::create_window(handle, spec); !made) return made;
        probe.window = find_main_gtk_window();
        if (!probe.window) return fail("no main window");
        run_steps();
        return {};
    };
    return platform::run_app(*app, callbacks);
}
