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
// The buttons of a notice's actions, in order, as the notice is shown
// (GtkButton*); none when a notice without actions replaces it.
__attribute__((weak)) void vl_test_observe_notice_actions(void* const* buttons, std::size_t count);
// What the find bar shows, as it changes: "open", "closed", or its count
// ("2 of 3", "No matches").
__attribute__((weak)) void vl_test_observe_find_bar(const char* state);
}
