// Observers that only test copies of the program define (tests/integration
// links them in); in the shipped program the weak references stay null, so
// nothing is read from the environment and nothing is written anywhere.
#pragma once

#include <cstddef>

extern "C" {
// Every script handed to a page, as it is handed over.
__attribute__((weak)) void vl_test_observe_page_script(const char* script, std::size_t size);
// Every notice a window shows, as it is shown.
__attribute__((weak)) void vl_test_observe_notice(const char* text, std::size_t size);
// The button of a notice that offers an action, as the notice is shown (a
// GtkButton*); null when a notice without one replaces it.
__attribute__((weak)) void vl_test_observe_notice_action(void* button);
}
