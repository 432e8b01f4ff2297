// Linked only into velmora_test_copy, the test copy of the program: every
// script run in a page and every notice a window shows is appended, one per
// line, to the file that VL_TEST_SCRIPT_LOG or VL_TEST_NOTICE_LOG names.
// End-to-end tests read what the window was told or showed this way.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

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
