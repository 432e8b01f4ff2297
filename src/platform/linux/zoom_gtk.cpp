/*
 * Adds browser-style zoom to a web view. Key presses on the window and Ctrl+wheel on the view
 * share one Zoom record. Each event moves the level with zoom_in, zoom_out or a reset, and
 * set_level applies it and writes it to the zoom file when a file is named. The record lives as
 * long as the scroll handler's connection, whose destroy notify deletes it.
 */
#include "platform/linux/zoom_gtk.h"

#include <cmath>

#include "common/zoom_level.h"

namespace velmora::platform {
namespace {

struct Zoom {
    WebKitWebView* view;
    std::filesystem::path file;
    double pending_scroll = 0;  // smooth-scroll distance not yet turned into a step
};

// Returns early when the level would not change, so a key or scroll that leaves the level where it
// is writes nothing to the file.
void set_level(Zoom* z, double level) {
    if (level == webkit_web_view_get_zoom_level(z->view)) return;
    webkit_web_view_set_zoom_level(z->view, level);
    if (!z->file.empty()) write_zoom_level(z->file, level);
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* z = static_cast<Zoom*>(data);
    // The default mask drops lock modifiers such as Num Lock, so keypad shortcuts still match
    // while it is on.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    // Ctrl, with or without Shift: "+" is Shift+"=" on many layouts.
    if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
    const double level = webkit_web_view_get_zoom_level(z->view);
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            set_level(z, zoom_in(level));
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            set_level(z, zoom_out(level));
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        case GDK_KEY_KP_Insert:
            set_level(z, kDefaultZoom);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* z = static_cast<Zoom*>(data);
    // The modifiers must be exactly Ctrl, so Ctrl+Shift+wheel is passed on to the view.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    int steps = 0;  // > 0 zooms in
    if (event->direction == GDK_SCROLL_UP) steps = 1;
    else if (event->direction == GDK_SCROLL_DOWN) steps = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH) {
        // Touchpads send many small deltas; a wheel notch is 1.0.
        z->pending_scroll -= event->delta_y;
        // Example: three touchpad deltas of -0.4 raise pending_scroll to 1.2, giving one zoom-in
        // step, and the leftover is dropped.
        if (std::fabs(z->pending_scroll) >= 1.0) {
            steps = z->pending_scroll > 0 ? 1 : -1;
            z->pending_scroll = 0;
        }
    }
    const double level = webkit_web_view_get_zoom_level(z->view);
    if (steps > 0) set_level(z, zoom_in(level));
    else if (steps < 0) set_level(z, zoom_out(level));
    return TRUE;  // Ctrl + wheel never scrolls the page
}

}  // namespace

void enable_zoom(GtkWindow* window, WebKitWebView* view, const std::filesystem::path& zoom_file) {
    auto* z = new Zoom{view, zoom_file, 0};
    // This sets the level directly instead of through set_level, so restoring it does not write
    // the file again.
    if (!zoom_file.empty()) webkit_web_view_set_zoom_level(view, read_zoom_level(zoom_file));
    // On the window, ahead of the web view: the page never sees these keys.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), z);
    // This connection owns the record: its destroy notify deletes the Zoom when the view drops the
    // handler.
    g_signal_connect_data(view, "scroll-event", G_CALLBACK(on_scroll), z,
                          +[](gpointer data, GClosure*) { delete static_cast<Zoom*>(data); }, GConnectFlags(0));
}

}  // namespace velmora::platform
