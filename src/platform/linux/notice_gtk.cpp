/*
 * Builds the notice as a GtkRevealer holding a framed row of label, action buttons and close
 * button, with its state in a Notice attached to the revealer under "vl-notice". notice_show fills
 * the label and buttons and reveals it; hide, reached from the close button, an action button or
 * the timer, cancels any timer, drops pending actions and slides it away. Each action button finds
 * its revealer and index through object data, so the actions live only in the Notice's vector.
 */
#include "platform/linux/notice_gtk.h"

#include <utility>

#include "platform/linux/test_observers_gtk.h"

namespace velmora::platform {
namespace {

// How long a notice without actions stays revealed before the timer hides it.
constexpr guint kShownSeconds = 8;

struct Notice {
    GtkWidget* label = nullptr;
    GtkWidget* action_box = nullptr;  // one button per action
    // Source id of the pending auto-hide, or 0 when there is none; it is zeroed whenever the
    // source is removed or has fired, so it is never removed twice.
    guint hide_timer = 0;
    std::vector<NoticeAction> actions;
};

Notice* notice_of(GtkWidget* revealer) { return static_cast<Notice*>(g_object_get_data(G_OBJECT(revealer), "vl-notice")); }

// Destroys the previous notice's buttons, whose stored indices refer to the actions vector about
// to be replaced.
void clear_buttons(Notice* n) {
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(n->action_box));
    for (GList* b = buttons; b; b = b->next) gtk_widget_destroy(GTK_WIDGET(b->data));
    g_list_free(buttons);
}

void hide(GtkWidget* revealer) {
    Notice* n = notice_of(revealer);
    if (n->hide_timer) g_source_remove(n->hide_timer);
    n->hide_timer = 0;
    n->actions.clear();
    gtk_widget_hide(n->action_box);
    gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), FALSE);
}

void press_action(GtkWidget* button) {
    auto* revealer = GTK_WIDGET(g_object_get_data(G_OBJECT(button), "vl-revealer"));
    const auto index = static_cast<std::size_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "vl-index")));
    Notice* n = notice_of(revealer);
    // A button whose index lies past the current actions is ignored.
    if (index >= n->actions.size()) return;
    // Moved out before hide clears the vector, so the action still exists when it runs, even if it
    // calls notice_show itself.
    NoticeAction action = std::move(n->actions[index]);
    hide(revealer);
    if (action.run) action.run();
}

}  // namespace

GtkWidget* notice_new() {
    GtkWidget* revealer = gtk_revealer_new();
    gtk_widget_set_halign(revealer, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(revealer, GTK_ALIGN_START);

    // The theme's in-app notification style (Adwaita: a rounded, shadowed
    // box hanging from the top edge).
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);  // the path can be copied
    GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_valign(actions, GTK_ALIGN_CENTER);
    gtk_widget_set_no_show_all(actions, TRUE);  // shown only with actions
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), close, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(box), actions, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(frame), box);
    gtk_container_add(GTK_CONTAINER(revealer), frame);

    auto* n = new Notice{label, actions, 0, {}};
    // The Notice lives as long as the revealer; this destroy notify first removes a pending timer,
    // whose callback would otherwise reach the freed Notice.
    g_object_set_data_full(G_OBJECT(revealer), "vl-notice", n, [](gpointer p) {
        auto* notice = static_cast<Notice*>(p);
        if (notice->hide_timer) g_source_remove(notice->hide_timer);
        delete notice;
    });
    // Swapped so the handler receives the revealer rather than the button.
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](GtkWidget* r) { hide(r); }), revealer);
    gtk_widget_show_all(frame);
    return revealer;
}

void notice_show(GtkWidget* revealer, const std::string& text, std::vector<NoticeAction> actions) {
    Notice* n = notice_of(revealer);
    gtk_label_set_text(GTK_LABEL(n->label), text.c_str());
    // A previous notice's timer is cancelled so it cannot hide this one early.
    if (n->hide_timer) g_source_remove(n->hide_timer);
    n->hide_timer = 0;
    clear_buttons(n);
    n->actions = std::move(actions);
    std::vector<void*> buttons;
    for (std::size_t i = 0; i < n->actions.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(n->actions[i].label.c_str());
        g_object_set_data(G_OBJECT(button), "vl-revealer", revealer);
        // The index is packed into the pointer value itself, so nothing needs freeing when the
        // button is destroyed.
        g_object_set_data(G_OBJECT(button), "vl-index", GUINT_TO_POINTER(static_cast<guint>(i)));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer) { press_action(b); }), nullptr);
        gtk_box_pack_start(GTK_BOX(n->action_box), button, FALSE, FALSE, 0);
        gtk_widget_show(button);
        buttons.push_back(button);
    }
    if (n->actions.empty()) gtk_widget_hide(n->action_box);
    else gtk_widget_show(n->action_box);
    if (vl_test_observe_notice_actions) vl_test_observe_notice_actions(buttons.data(), buttons.size());
    // Told last: a test that sees the text may press a button at once.
    if (vl_test_observe_notice) vl_test_observe_notice(text.data(), text.size());
    gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), TRUE);
    // One that offers a choice waits for the user.
    if (!n->actions.empty()) return;
    // The callback zeroes hide_timer before calling hide, so hide does not remove the source that
    // is already finishing.
    n->hide_timer = g_timeout_add_seconds(
        kShownSeconds,
        [](gpointer r) -> gboolean {
            notice_of(GTK_WIDGET(r))->hide_timer = 0;
            hide(GTK_WIDGET(r));
            return G_SOURCE_REMOVE;
        },
        revealer);
}

}  // namespace velmora::platform
