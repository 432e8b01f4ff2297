// The VL_ variables both searches read (kept apart from the process inputs
// so that the searches link without the platform layer).
#include "launcher/discovery_inputs.h"

namespace velmora::launcher {

std::optional<std::filesystem::path> vl_variable_path(const DiscoveryInputs& in, std::string_view name) {
    if (!in.env) return std::nullopt;
    auto value = in.env(name);
    if (!value || !is_unicode_native_text(*value)) return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace velmora::launcher
