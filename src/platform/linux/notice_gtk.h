// A small, non-modal notice at the top of a window's page (for example
// "report.csv saved in ~/Downloads"); it hides itself after a few seconds
// or when its close button is pressed.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace velmora::platform {

// The notice widget, hidden, for a GtkOverlay over the web view.
GtkWidget* notice_new();

// Shows `text` in the notice, replacing whatever it showed.
void notice_show(GtkWidget* notice, const std::string& text);

}  // namespace velmora::platform
