// Linked only into velmora_script_log, the test copy of the program: every
// script run in a page is appended, one per line, to the file that
// VL_TEST_SCRIPT_LOG names, when it is handed to the web view. End-to-end
// tests read what the start page was told this way.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" void vl_test_observe_page_script(const char* script, std::size_t size) {
    static const char* file = std::getenv("VL_TEST_SCRIPT_LOG");
    if (!file || !*file) return;
    if (std::FILE* f = std::fopen(file, "a")) {
        std::fwrite(script, 1, size, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}
