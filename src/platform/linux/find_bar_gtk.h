// The find bar over a web view, as browsers have it: type to search the
// page, "n of m" matches (the engine counts them, the bar keeps which one is
// current), Enter / Shift+Enter for the next / previous match, Esc closes.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace velmora::platform {

// The bar, hidden, for a GtkOverlay over `view`.
GtkWidget* find_bar_new(WebKitWebView* view);

// Shows the bar with its text selected and the keyboard in it; the text
// kept from the last time is searched again.
void find_bar_open(GtkWidget* bar);

// "2 of 3", "No matches", or nothing while there is no text.
std::string find_count_text(unsigned index, unsigned count, bool has_text);

}  // namespace velmora::platform
