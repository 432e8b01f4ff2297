// The hit test shared by both searches (kept apart from the process inputs
// so that the searches link without the platform layer).
#include <system_error>

#include "launcher/discovery_inputs.h"

namespace velmora::launcher {

bool is_hit(const std::filesystem::path& candidate) {
    std::error_code ec;
    return std::filesystem::is_regular_file(candidate, ec);
}

}  // namespace velmora::launcher
