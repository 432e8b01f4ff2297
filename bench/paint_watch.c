/* Measures a program from the outside, the same way for every program:
   starts it, polls the X server until a top-level window titled "Velmora"
   shows the star (its colour over the background, at any pulse opacity),
   then reads the process's peak resident size and closes the window with
   WM_DELETE_WINDOW.
     paint_watch PROGRAM [ARG...]
   prints: painted_ms=N peak_rss_kb=N */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static Window find_titled(Display* d, Window w) {
    char* name = NULL;
    XWindowAttributes a;
    if (XFetchName(d, w, &name) && name) {
        int match = strcmp(name, "Velmora") == 0;
        XFree(name);
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 100) return w;
    }
    Window root, parent, *children = NULL, found = 0;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_titled(d, children[i]);
        if (children) XFree(children);
    }
    return found;
}

/* A star pixel: the star's colour (#ffd666) over the page background
   (#12162f) at some opacity of at least 0.4 (the pulse goes down to 0.45),
   the same opacity in all three channels. */
static int star_pixel(unsigned long p) {
    const double bg[3] = {0x12, 0x16, 0x2f}, fg[3] = {0xff, 0xd6, 0x66};
    double px[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255}, a[3];
    for (int c = 0; c < 3; ++c) a[c] = (px[c] - bg[c]) / (fg[c] - bg[c]);
    for (int c = 0; c < 3; ++c)
        if (a[c] < 0.4 || a[c] > 1.02 || a[c] - a[0] > 0.06 || a[0] - a[c] > 0.06) return 0;
    return 1;
}

static int shows_star(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 0;
    /* The star sits centred, in the middle band of the window. */
    int x = a.width / 2 - 60, y = a.height / 4, wd = 120, ht = a.height / 2;
    XImage* img = XGetImage(d, w, x, y, wd, ht, AllPlanes, ZPixmap);
    if (!img) return 0;
    int hits = 0;
    for (int j = 0; j < ht && hits < 20; ++j)
        for (int i = 0; i < wd && hits < 20; ++i) {
            unsigned long p = XGetPixel(img, i, j);
            if (star_pixel(p)) ++hits;
        }
    XDestroyImage(img);
    return hits >= 20;
}

static long peak_rss_kb(pid_t pid) {
    char path[64], line[256];
    long kb = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    fclose(f);
    return kb;
}

static int ignore_errors(Display* d, XErrorEvent* e) { (void)d; (void)e; return 0; }

int main(int argc, char** argv) {
    if (argc < 2) { fprintf(stderr, "usage: paint_watch PROGRAM [ARG...]\n"); return 2; }
    Display* d = XOpenDisplay(NULL);
    if (!d) { fprintf(stderr, "paint_watch: no display\n"); return 1; }
    XSetErrorHandler(ignore_errors);  /* windows come and go while we look */

    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) { execvp(argv[1], argv + 1); _exit(127); }

    Window w = 0;
    double painted = -1;
    while (now_ms() - start < 60000) {
        if (!w) w = find_titled(d, DefaultRootWindow(d));
        if (w && shows_star(d, w)) { painted = now_ms() - start; break; }
        if (waitpid(pid, NULL, WNOHANG) == pid) { fprintf(stderr, "paint_watch: program ended\n"); return 1; }
        usleep(5000);
    }
    /* Let the program settle so the peak covers the whole start. */
    usleep(1500000);
    long rss = peak_rss_kb(pid);

    if (w) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    for (int i = 0; i < 200 && waitpid(pid, NULL, WNOHANG) != pid; ++i) usleep(50000);
    if (kill(pid, 0) == 0) { kill(pid, SIGKILL); waitpid(pid, NULL, 0); }
    XCloseDisplay(d);
    if (painted < 0) { fprintf(stderr, "paint_watch: the star never appeared\n"); return 1; }
    printf("painted_ms=%.0f peak_rss_kb=%ld\n", painted, rss);
    return 0;
}
