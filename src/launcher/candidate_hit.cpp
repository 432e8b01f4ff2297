// The hit test shared by both searches (kept apart from the process inputs
// so that the searches link without the platform layer).
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "launcher/discovery_inputs.h"

namespace velmora::launcher {

bool is_hit(const std::filesystem::path& candidate) {
    std::error_code ec;
    return std::filesystem::is_regular_file(candidate, ec);
}

bool is_runtime_hit(const std::filesystem::path& candidate, HostRules rules) {
    if (!is_hit(candidate)) return false;
    if (rules == HostRules::windows) return true;
#ifdef _WIN32
    return true;  // no execute permission to ask about
#else
    // What execvp would require: a node that cannot be run must not hide a
    // working one later in the search.
    return access(candidate.c_str(), X_OK) == 0;
#endif
}

}  // namespace velmora::launcher
