#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace velmora {

void fatal_stop(std::string_view diagnostic, int status) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(diagnostic.size()), diagnostic.data());
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace velmora
