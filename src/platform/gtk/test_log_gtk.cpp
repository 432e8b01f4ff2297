/*
 * Appends one line per call to the file that an environment variable names, and does nothing when
 * the variable is unset or empty.
 */
#include "platform/gtk/test_log_gtk.h"

#include <cstdio>
#include <cstdlib>

namespace velmora::platform {

void append_test_log(const char* variable, const std::string& line) {
    const char* file = std::getenv(variable);
    if (!file || !*file) return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace velmora::platform
