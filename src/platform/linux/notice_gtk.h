// A small, non-modal notice at the top of a window's page (for example
// "report.csv saved in ~/Downloads"), floating over the page without
// touching it. A notice without an action hides itself after a few seconds
// or when its close button is pressed; one with an action button stays
// until the user presses either.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/app.h"

namespace velmora::platform {

// The notice widget, hidden, for a GtkOverlay over the web view.
GtkWidget* notice_new();

// Shows `text` in the notice, replacing whatever it showed, its action
// included. Pressing the action hides the notice and then runs it, once.
void notice_show(GtkWidget* notice, const std::string& text, std::optional<NoticeAction> action = std::nullopt);

}  // namespace velmora::platform
