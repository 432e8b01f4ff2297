/*
 * Builds a page find bar: a revealer holding an entry, a count label and previous, next and close
 * buttons, with a FindBar attached to the revealer under "vl-find" and deleted with it. Each edit
 * runs search, which asks the WebKit find controller both to mark the first match and to count all
 * of them. The count returns through on_counted, which sets the bar to match 1 of n. From then on,
 * step moves the controller and the bar's own index together. Every change of count text, and
 * every open and close, goes to the test observer when one is set.
 */
#include "platform/linux/find_bar_gtk.h"

#include "platform/linux/test_observers_gtk.h"

namespace velmora::platform {
namespace {

// Search and count share these options, so the count covers exactly the matches that next and
// previous step through; wrap-around lets next go from the last match to the first.
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

struct FindBar {
    WebKitWebView* view = nullptr;
    WebKitFindController* finder = nullptr;
    GtkWidget* revealer = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* count_label = nullptr;
    unsigned count = 0;  // matches of the text, as the engine counted them
    unsigned index = 0;  // the current one, 1-based; 0 for none
    unsigned counts_asked = 0;  // answers still to come; only the last one counts
    std::string shown;   // the count text on display
};

// Returns nullptr for a widget that find_bar_new did not make.
FindBar* bar_of(GtkWidget* revealer) { return static_cast<FindBar*>(g_object_get_data(G_OBJECT(revealer), "vl-find")); }

bool has_text(const FindBar* f) { return gtk_entry_get_text_length(GTK_ENTRY(f->entry)) > 0; }

// Does nothing unless the test hook is set.
void observe(const char* state) {
    if (vl_test_observe_find_bar) vl_test_observe_find_bar(state);
}

// The label and the observer are touched only when the text changes, so two equal counts in a row
// are reported once.
void show_count(FindBar* f) {
    const std::string text = find_count_text(f->index, f->count, has_text(f));
    if (text == f->shown) return;
    f->shown = text;
    gtk_label_set_text(GTK_LABEL(f->count_label), text.c_str());
    if (!text.empty()) observe(text.c_str());
}

// Each edit resets to no current match until the new count arrives. Empty text ends the page
// highlighting and clears the label.
void search(FindBar* f) {
    f->count = f->index = 0;
    if (!has_text(f)) {
        webkit_find_controller_search_finish(f->finder);
        show_count(f);
        return;
    }
    const char* text = gtk_entry_get_text(GTK_ENTRY(f->entry));
    // The search marks the first match; the count arrives separately.
    webkit_find_controller_search(f->finder, text, kFindOptions, G_MAXUINT);
    // Raised before asking, so on_counted can drop every answer except the one to the latest
    // request.
    ++f->counts_asked;
    webkit_find_controller_count_matches(f->finder, text, kFindOptions, G_MAXUINT);
}

void step(FindBar* f, bool forward) {
    // With no matches, or while a count is still pending, neither Enter nor the buttons move.
    if (f->count == 0) return;
    if (forward) {
        webkit_find_controller_search_next(f->finder);
        // With 3 matches: 3 % 3 + 1 = 1 wraps to the first, and 1 % 3 + 1 = 2.
        f->index = f->index % f->count + 1;
    } else {
        webkit_find_controller_search_previous(f->finder);
        // Going back from 1 (or from 0) lands on the last match: with 3 matches, 1 becomes 3.
        f->index = f->index <= 1 ? f->count : f->index - 1;
    }
    show_count(f);
}

void close_bar(FindBar* f) {
    // Closing a bar that is already closed does nothing, so a second Escape reports nothing.
    if (!gtk_revealer_get_reveal_child(GTK_REVEALER(f->revealer))) return;
    webkit_find_controller_search_finish(f->finder);
    gtk_revealer_set_reveal_child(GTK_REVEALER(f->revealer), FALSE);
    gtk_widget_hide(f->revealer);
    gtk_widget_grab_focus(GTK_WIDGET(f->view));
    // Cleared so that reopening sets and reports the same count text again.
    f->shown.clear();
    observe("closed");
}

void on_counted(WebKitFindController*, guint count, gpointer revealer) {
    FindBar* f = bar_of(GTK_WIDGET(revealer));
    // Answers come in the order asked: one for an earlier text is stale.
    if (f->counts_asked > 0 && --f->counts_asked > 0) return;
    // If the text was emptied after asking, the answer is ignored and the label stays empty.
    if (!has_text(f)) return;
    f->count = count;
    // The search has already marked the first match, so the index starts at 1.
    f->index = count ? 1 : 0;
    show_count(f);
}

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* f = static_cast<FindBar*>(data);
    // The default mask leaves out lock keys, so Caps Lock or Num Lock does not stop Enter or
    // Escape.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    switch (event->keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            // Enter with any modifier other than Shift passes through; Shift alone goes backward.
            if (modifiers & ~GDK_SHIFT_MASK) return FALSE;
            step(f, !(modifiers & GDK_SHIFT_MASK));
            return TRUE;
        case GDK_KEY_Escape:
            if (modifiers) return FALSE;
            close_bar(f);
            return TRUE;
        default:
            return FALSE;
    }
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(b, tooltip);
    gtk_widget_set_can_focus(b, FALSE);  // the keyboard stays in the text
    return b;
}

}  // namespace

// Without text the result is empty whatever the numbers are.
std::string find_count_text(unsigned index, unsigned count, bool text) {
    if (!text) return {};
    if (count == 0) return "No matches";
    return std::to_string(index) + " of " + std::to_string(count);
}

GtkWidget* find_bar_new(WebKitWebView* view) {
    auto* f = new FindBar;
    f->view = view;
    f->finder = webkit_web_view_get_find_controller(view);
    f->revealer = gtk_revealer_new();
    gtk_widget_set_halign(f->revealer, GTK_ALIGN_END);
    gtk_widget_set_valign(f->revealer, GTK_ALIGN_START);
    gtk_widget_set_margin_end(f->revealer, 16);
    // Keeps a show_all on a parent from showing the bar; find_bar_open shows it explicitly.
    gtk_widget_set_no_show_all(f->revealer, TRUE);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    f->entry = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(f->entry), 24);
    gtk_entry_set_placeholder_text(GTK_ENTRY(f->entry), "Find in page");
    f->count_label = gtk_label_new(nullptr);
    gtk_label_set_width_chars(GTK_LABEL(f->count_label), 10);
    GtkWidget* previous = icon_button("go-up-symbolic", "Previous match (Shift+Enter)");
    GtkWidget* next = icon_button("go-down-symbolic", "Next match (Enter)");
    GtkWidget* close = icon_button("window-close-symbolic", "Close (Esc)");
    for (GtkWidget* child : {f->entry, f->count_label, previous, next, close})
        gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(frame), box);
    gtk_container_add(GTK_CONTAINER(f->revealer), frame);
    // Only the frame and its children are shown; the revealer stays hidden until it is opened.
    gtk_widget_show_all(frame);

    // The FindBar lives exactly as long as this data on the revealer; the destroy notify deletes
    // it.
    g_object_set_data_full(G_OBJECT(f->revealer), "vl-find", f, [](gpointer p) { delete static_cast<FindBar*>(p); });
    // Swapped connections pass f as the first argument, so each handler takes the FindBar
    // directly.
    g_signal_connect_swapped(f->entry, "changed", G_CALLBACK(+[](FindBar* bar) { search(bar); }), f);
    g_signal_connect(f->entry, "key-press-event", G_CALLBACK(on_entry_key), f);
    g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](FindBar* bar) { step(bar, false); }), f);
    g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* bar) { step(bar, true); }), f);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](FindBar* bar) { close_bar(bar); }), f);
    // Disconnected when the bar goes, whichever of it and the view is first.
    g_signal_connect_object(f->finder, "counted-matches", G_CALLBACK(on_counted), f->revealer, GConnectFlags(0));
    return f->revealer;
}

void find_bar_open(GtkWidget* revealer) {
    FindBar* f = bar_of(revealer);
    // Reopening a bar that is already open only refocuses the entry; the search reruns only on a
    // real open, so the current index is not reset.
    const bool was_open = gtk_revealer_get_reveal_child(GTK_REVEALER(revealer));
    gtk_widget_show(revealer);
    gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), TRUE);
    gtk_widget_grab_focus(f->entry);  // selects the text, so typing replaces it
    if (was_open) return;
    observe("open");
    // Closing ended the page highlighting, so the kept text is searched again.
    if (has_text(f)) search(f);
}

}  // namespace velmora::platform
