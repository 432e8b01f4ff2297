// The floor for the start-up benchmark: the least GTK + WebKitGTK program
// that shows the start page the way velmora does in the benchmark (same
// bytes, same custom scheme, same window size and title, and the same one
// failure script once the page has loaded, since velmora finds no server
// there). Whatever velmora costs above this is its own.
//   floor_webview         the start page, as above
//   floor_webview URL     just URL in the same window, nothing else: the
//                         bare web view of the start-up race (startup_race.py)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>

extern const unsigned char vl_floor_index_html[];
extern const std::size_t vl_floor_index_html_size;

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* url = argc > 1 ? argv[1] : nullptr;
    // Dark, as velmora shows it when the desktop states no preference.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        ctx, "velmora",
        [](WebKitURISchemeRequest* request, gpointer) {
            GInputStream* page = g_memory_input_stream_new_from_data(
                vl_floor_index_html, static_cast<gssize>(vl_floor_index_html_size), nullptr);
            webkit_uri_scheme_request_finish(request, page, static_cast<gint64>(vl_floor_index_html_size), "text/html");
            g_object_unref(page);
        },
        nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velmora");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    if (url) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
        gtk_widget_show_all(window);
        gtk_main();
        return 0;
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
        if (event == WEBKIT_LOAD_FINISHED)
            webkit_web_view_evaluate_javascript(v, "window.vlFail(\"no server\");", -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
    }), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "velmora://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
