// The one way the program stops on a programming error (a thread that cannot
// be created, a configuration that cannot be built): the diagnostic on the
// standard error stream, then the exit, without the exit handling.
#pragma once

#include <string_view>

namespace velmora {

[[noreturn]] void fatal_stop(std::string_view diagnostic, int status = 1);

}  // namespace velmora
