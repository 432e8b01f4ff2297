// Message boxes as modal GtkMessageDialogs without a parent window.
#include "platform/message_box.h"

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace velmora::platform {
namespace {

constexpr int kAcceptResponse = 1;

GtkWidget* build_dialog(MessageKind kind, const std::string& title, const std::string& text,
                        const std::optional<MessageButtons>& buttons) {
    const GtkMessageType type = kind == MessageKind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // "%s" keeps percent signs in the text from being read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // GTK 3 no longer draws the kind's icon by itself; it goes in front of
    // the text, in the box that holds the message area.
    GtkWidget* message_area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    if (GtkWidget* row = gtk_widget_get_parent(message_area); row && GTK_IS_BOX(row)) {
        GtkWidget* icon = gtk_image_new_from_icon_name(
            kind == MessageKind::Warning ? "dialog-warning" : "dialog-information", GTK_ICON_SIZE_DIALOG);
        gtk_widget_set_valign(icon, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(row), icon, 0);
    }
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (buttons) {
        // The declining button is added first so it sits on the left, as
        // GTK places the affirmative answer last.
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->decline.c_str(), GTK_RESPONSE_REJECT);
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->accept.c_str(), kAcceptResponse);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", kAcceptResponse);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAcceptResponse);
    return dialog;
}

// Shows the dialog without blocking the UI thread; `answer` gets the result
// once, when the dialog is answered or closed.
void present(GtkWidget* dialog, std::function<void(bool)> answer) {
    auto* boxed = new std::function<void(bool)>(std::move(answer));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
            auto* cb = static_cast<std::function<void(bool)>*>(p);
            if (!*cb) return;  // answered already
            auto answer_once = std::exchange(*cb, nullptr);
            // Esc and the close button arrive as GTK_RESPONSE_DELETE_EVENT.
            answer_once(response == kAcceptResponse);
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        boxed, +[](gpointer p, GClosure*) { delete static_cast<std::function<void(bool)>*>(p); },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

bool show_message_box(const AppHandle& app, MessageKind kind, const std::string& title, const std::string& text,
                      const std::optional<MessageButtons>& buttons) {
    if (g_main_context_is_owner(g_main_context_default())) {
        GtkWidget* dialog = build_dialog(kind, title, text, buttons);
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return response == kAcceptResponse;
    }

    // Held by pointer: the posted task must be copyable, a promise is not.
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answered->get_future();
    app.post_to_ui([answered, kind, title, text, buttons] {
        present(build_dialog(kind, title, text, buttons), [answered](bool accepted) {
            answered->set_value(accepted);
        });
    });
    return result.get();
}

}  // namespace velmora::platform
