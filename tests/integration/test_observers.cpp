// Linked only into velmora_test_copy, the test copy of the program: every
// script run in a page and every notice a window shows is appended, one per
// line, to the file that VL_TEST_SCRIPT_LOG or VL_TEST_NOTICE_LOG names.
// End-to-end tests read what the window was told or showed this way; the
// start-up benchmark reads the named steps of a start from VL_TEST_TRACE_LOG.
// A test presses the action button of the notice shown last by sending the
// program SIGUSR1: the button is clicked on the UI thread as a user would.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void append_line(const char* variable, const char* text, std::size_t size) {
    const char* file = std::getenv(variable);
    if (!file || !*file) return;
    if (std::FILE* f = std::fopen(file, "a")) {
        std::fwrite(text, 1, size, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" void vl_test_observe_page_script(const char* script, std::size_t size) {
    append_line("VL_TEST_SCRIPT_LOG", script, size);
}

namespace {

GtkWidget* shown_action = nullptr;

// Before the first notice is logged: a test sends SIGUSR1 as soon as it
// reads the notice, and without the handler the signal would end the program.
// The handler runs from the main loop, so the button of the notice being
// shown is recorded by then.
void watch_for_the_press_signal() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    g_unix_signal_add(
        SIGUSR1,
        [](gpointer) -> gboolean {
            if (shown_action) gtk_button_clicked(GTK_BUTTON(shown_action));
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

}  // namespace

extern "C" void vl_test_observe_notice(const char* text, std::size_t size) {
    watch_for_the_press_signal();
    append_line("VL_TEST_NOTICE_LOG", text, size);
}

extern "C" void vl_test_observe_notice_action(void* button) {
    watch_for_the_press_signal();
    if (shown_action) g_object_unref(shown_action);
    shown_action = button ? GTK_WIDGET(g_object_ref(button)) : nullptr;
}

// Every named start-up step, with the wall-clock time in milliseconds so a
// benchmark can line it up with its own clock and the server's.
extern "C" void vl_test_observe_step(const char* name) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%.3f %s",
                                static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6, name);
    if (n > 0) append_line("VL_TEST_TRACE_LOG", line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
}
