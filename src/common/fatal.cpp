/*
 * Prints the diagnostic on standard error, flushes it, records it in the app log, then exits with
 * the given status.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/app_log.h"

namespace velmora {

void fatal_stop(std::string_view diagnostic, int status) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(diagnostic.size()), diagnostic.data());
    std::fflush(stderr);
    app_log::write("stopped: " + std::string(diagnostic));
    std::exit(status);
}

}  // namespace velmora
