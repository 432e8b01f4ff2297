// A small, non-modal notice at the top of a window's page (for example
// "report.csv saved in ~/Downloads"), floating over the page without
// touching it. A notice without an action hides itself after a few seconds
// or when its close button is pressed; one with action buttons stays
// until the user presses one of them or the close button.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace velmora::platform {

// The notice widget, hidden, for a GtkOverlay over the web view.
GtkWidget* notice_new();

// Shows `text` in the notice, replacing whatever it showed, its actions
// included: one button each, in order. Pressing one hides the notice and
// then runs that action, once; the others are dropped.
void notice_show(GtkWidget* notice, const std::string& text, std::vector<NoticeAction> actions = {});

}  // namespace velmora::platform
