#include "platform/linux/window_state_gtk.h"

#include <gdk/gdkx.h>

#include <optional>
#include <vector>

#include "common/app_log.h"
#include "common/window_state.h"
#include "platform/app.h"
#include "platform/files.h"

namespace velmora::platform {
namespace {

constexpr guint kSaveDelayMs = 500;  // a drag or resize settles first
constexpr char kKeeperKey[] = "vl-window-state";

struct Keeper {
    GtkWindow* window = nullptr;
    std::filesystem::path file;
    WindowState state;                   // what the window has now
    std::optional<WindowState> written;  // what the file holds
    guint timer = 0;

    ~Keeper() {
        if (timer) g_source_remove(timer);
    }
};

WindowRect gdk_rect(const GdkRectangle& r) { return WindowRect{r.x, r.y, r.width, r.height}; }

// Reads the window: its maximised state always (a minimised window keeps
// the last one), its bounds only while it is neither maximised, minimised,
// full-screen nor tiled.
void observe(Keeper& k) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(k.window));
    if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(k.window))) return;
    const GdkWindowState state = gdk_window_get_state(gdk);
    if (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) return;
    k.state.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    const auto not_normal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED |
                            GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_BOTTOM_TILED |
                            GDK_WINDOW_STATE_LEFT_TILED | GDK_WINDOW_STATE_RIGHT_TILED;
    if (state & not_normal) return;
    WindowRect normal;
    gtk_window_get_position(k.window, &normal.x, &normal.y);
    gtk_window_get_size(k.window, &normal.width, &normal.height);
    k.state.normal = normal;
}

void write(Keeper& k) {
    if (k.written == k.state || k.state.normal.width <= 0) return;
    if (auto replaced = replace_file(k.file, window_state_text(k.state)); !replaced) {
        app_log::write("window state not kept: " + replaced.message());
        return;
    }
    k.written = k.state;
}

gboolean on_timer(gpointer data) {
    auto* k = static_cast<Keeper*>(data);
    k->timer = 0;
    observe(*k);
    write(*k);
    return G_SOURCE_REMOVE;
}

void schedule(Keeper& k) {
    if (k.timer) g_source_remove(k.timer);
    k.timer = g_timeout_add(kSaveDelayMs, on_timer, &k);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    schedule(*static_cast<Keeper*>(data));
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    schedule(*static_cast<Keeper*>(data));
    return FALSE;
}

// The work areas and monitors of the window's display.
struct Screens {
    std::vector<WindowRect> monitors;
    WindowRect primary_work_area;
};

Screens screens(GtkWindow* window) {
    Screens s;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkRectangle r{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        s.monitors.push_back(gdk_rect(r));
    }
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && n > 0) primary = gdk_display_get_monitor(display, 0);
    if (primary) {
        GdkRectangle r{};
        gdk_monitor_get_workarea(primary, &r);
        s.primary_work_area = gdk_rect(r);
    }
    return s;
}

}  // namespace

void place_and_keep_window(GtkWindow* window, const WindowSpec& spec) {
    std::optional<WindowState> kept;
    if (!spec.state_file.empty()) kept = read_window_state(spec.state_file);
    const Screens s = screens(window);
    const bool positions = GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
    // Where positions mean nothing, a kept size is checked against the
    // primary monitor alone.
    std::optional<WindowState> usable = kept;
    if (usable && !positions) usable->normal.x = usable->normal.y = 0;
    const StartPlacement p = start_placement(usable, positions ? s.monitors : std::vector<WindowRect>{s.primary_work_area},
                                             s.primary_work_area, spec.width, spec.height, spec.min_width,
                                             spec.min_height);
    gtk_window_set_default_size(window, p.rect.width, p.rect.height);
    // A first window that fits is placed by the window manager; one that
    // does not goes to the work area's corner, a kept one where it was.
    if (positions && (p.kept || !p.fits)) gtk_window_move(window, p.rect.x, p.rect.y);
    if (p.maximized) gtk_window_maximize(window);  // before it is shown: no visible jump

    if (spec.state_file.empty()) return;
    auto* k = new Keeper;
    k->window = window;
    k->file = spec.state_file;
    k->state = WindowState{p.rect, p.maximized};
    k->written = kept;
    g_object_set_data_full(G_OBJECT(window), kKeeperKey, k, [](gpointer p) { delete static_cast<Keeper*>(p); });
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), k);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), k);
}

void keep_window_state_now(GtkWindow* window) {
    auto* k = static_cast<Keeper*>(g_object_get_data(G_OBJECT(window), kKeeperKey));
    if (!k) return;
    if (k->timer) {
        g_source_remove(k->timer);
        k->timer = 0;
    }
    observe(*k);
    write(*k);
}

}  // namespace velmora::platform
