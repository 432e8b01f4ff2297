#include "platform/linux/page_keys_gtk.h"

#include <string>

#include "platform/linux/find_bar_gtk.h"

namespace velmora::platform {
namespace {

struct PageKeys {
    WebKitWebView* view;
    GtkWidget* find_bar;
    std::string asset_prefix;  // "velmora:"
};

bool on_start_page(const PageKeys* keys) {
    const char* uri = webkit_web_view_get_uri(keys->view);
    return uri && std::string_view(uri).rfind(keys->asset_prefix, 0) == 0;
}

// The print dialog runs a loop of its own until it closes: from the main
// loop, never inside the key's dispatch.
void print_later(WebKitWebView* view) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* view = WEBKIT_WEB_VIEW(p);
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
            WebKitPrintOperation* operation = webkit_print_operation_new(view);
            const auto response =
                webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
            if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT)
                // Printing goes on after the dialog; the operation lives until
                // it has finished ("failed" comes before "finished").
                g_signal_connect(operation, "finished",
                                 G_CALLBACK(+[](WebKitPrintOperation* op) { g_object_unref(op); }), nullptr);
            else
                g_object_unref(operation);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
}

// Connected after the window's own handling, which hands the key to the
// page first: the web view keeps every key for the page and gives back,
// dispatched once more, only those the page did not take.
gboolean on_key_after_page(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* keys = static_cast<PageKeys*>(data);
    switch (page_key_of(event->keyval, static_cast<GdkModifierType>(event->state))) {
        case PageKey::reload:
            if (!on_start_page(keys)) webkit_web_view_reload(keys->view);
            return TRUE;
        case PageKey::reload_bypassing_cache:
            if (!on_start_page(keys)) webkit_web_view_reload_bypass_cache(keys->view);
            return TRUE;
        case PageKey::find:
            find_bar_open(keys->find_bar);
            return TRUE;
        case PageKey::print:
            print_later(keys->view);
            return TRUE;
        case PageKey::none:
            return FALSE;
    }
    return FALSE;
}

}  // namespace

PageKey page_key_of(guint keyval, GdkModifierType state) {
    const auto modifiers = state & gtk_accelerator_get_default_mod_mask();
    const bool shift = modifiers & GDK_SHIFT_MASK;
    const bool ctrl = modifiers & GDK_CONTROL_MASK;
    if (modifiers & ~(GDK_SHIFT_MASK | GDK_CONTROL_MASK)) return PageKey::none;  // Alt, Super, ...
    if (keyval == GDK_KEY_F5 && !ctrl) return shift ? PageKey::reload_bypassing_cache : PageKey::reload;
    if (!ctrl) return PageKey::none;
    switch (gdk_keyval_to_lower(keyval)) {
        case GDK_KEY_r: return shift ? PageKey::reload_bypassing_cache : PageKey::reload;
        case GDK_KEY_f: return shift ? PageKey::none : PageKey::find;
        case GDK_KEY_p: return shift ? PageKey::none : PageKey::print;
        default: return PageKey::none;
    }
}

void enable_page_keys(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay, std::string_view asset_scheme) {
    auto* keys = new PageKeys{view, find_bar_new(view), std::string(asset_scheme) + ":"};
    gtk_overlay_add_overlay(overlay, keys->find_bar);
    g_signal_connect_data(window, "key-press-event", G_CALLBACK(on_key_after_page), keys,
                          +[](gpointer p, GClosure*) { delete static_cast<PageKeys*>(p); }, G_CONNECT_AFTER);
}

}  // namespace velmora::platform
