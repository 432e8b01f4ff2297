// Page zoom as browsers offer it: Ctrl + plus / minus / 0 and Ctrl + mouse
// wheel. The level is restored at the start and kept in a file on every
// change (nothing is kept when the file name is empty).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

namespace velmora::platform {

void enable_zoom(GtkWindow* window, WebKitWebView* view, const std::filesystem::path& zoom_file);

}  // namespace velmora::platform
