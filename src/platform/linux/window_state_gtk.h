// The main window's place between starts on GTK: opened at the kept bounds
// (maximised when it was) or at the first size, and kept in the state file
// when it changes (debounced) and when the window goes.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>

namespace velmora::platform {

struct WindowSpec;

// Before the window is shown: size, position and maximised state from
// spec.state_file (common/window_state.h), or the first size shrunk to the
// primary monitor's work area. Positions only on X11: elsewhere (Wayland)
// only the size and the maximised state come back. Then keeps the state in
// that file, if one is named.
void place_and_keep_window(GtkWindow* window, const WindowSpec& spec);

// Writes the window's state now if it changed (when it is about to close
// or be hidden for good).
void keep_window_state_now(GtkWindow* window);

}  // namespace velmora::platform
