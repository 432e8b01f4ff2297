// Asking an X window to close the way a window manager's close button does.
// Kept apart because Xlib's macros clash with GoogleTest's names.
#pragma once

// Sends WM_PROTOCOLS/WM_DELETE_WINDOW to the window on $DISPLAY.
bool send_wm_delete_window(unsigned long window);
