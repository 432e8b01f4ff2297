/*
 * Asks a window on $DISPLAY to close with a WM_PROTOCOLS/WM_DELETE_WINDOW client message over a
 * connection of its own. It returns whether Xlib sent the event.
 */
#include "x11_close.h"

#include <X11/Xlib.h>

bool send_wm_delete_window(unsigned long window) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
    XFlush(dpy);
    XCloseDisplay(dpy);
    return sent;
}
