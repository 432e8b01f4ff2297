// Linked only into velmora_test_copy, the test copy of the program: every
// script run in a page and every notice a window shows is appended, one per
// line, to the file that VL_TEST_SCRIPT_LOG or VL_TEST_NOTICE_LOG names.
// End-to-end tests read what the window was told or showed this way; the
// start-up benchmark reads the named steps of a start from VL_TEST_TRACE_LOG.
// The labels of each notice's action buttons go to VL_TEST_NOTICE_ACTIONS_LOG
// and the find bar's states to VL_TEST_FIND_LOG. A test presses the first
// action button of the notice shown last by sending the program SIGUSR1, the
// second by SIGUSR2: the button is clicked on the UI thread as a user would.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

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

extern "C" void vl_test_observe_notice(const char* text, std::size_t size) {
    append_line("VL_TEST_NOTICE_LOG", text, size);
}

extern "C" void vl_test_observe_notice_actions(void* const* buttons, std::size_t count) {
    static std::vector<GtkWidget*> shown;
    static bool watching = false;
    for (GtkWidget* b : shown) g_object_unref(b);
    shown.clear();
    std::string labels;
    for (std::size_t i = 0; i < count; ++i) {
        auto* button = GTK_WIDGET(buttons[i]);
        g_object_ref(button);
        shown.push_back(button);
        labels += std::string(labels.empty() ? "" : " | ") + gtk_button_get_label(GTK_BUTTON(buttons[i]));
    }
    if (count) append_line("VL_TEST_NOTICE_ACTIONS_LOG", labels.data(), labels.size());
    if (watching) return;
    watching = true;
    // SIGUSR1 presses the first action, SIGUSR2 the second.
    for (int sig : {SIGUSR1, SIGUSR2}) {
        g_unix_signal_add(
            sig,
            [](gpointer which) -> gboolean {
                const auto index = static_cast<std::size_t>(GPOINTER_TO_UINT(which));
                if (index < shown.size()) gtk_button_clicked(GTK_BUTTON(shown[index]));
                return G_SOURCE_CONTINUE;
            },
            GUINT_TO_POINTER(sig == SIGUSR1 ? 0u : 1u));
    }
}

extern "C" void vl_test_observe_find_bar(const char* state) {
    append_line("VL_TEST_FIND_LOG", state, std::strlen(state));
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
