#include "launcher/discovery_inputs.h"

#include "platform/paths.h"

namespace velmora::launcher {

DiscoveryInputs process_discovery_inputs() {
    DiscoveryInputs in;
    in.env = [](std::string_view name) { return platform::env_var(name); };
    in.args = platform::command_line();
    if (auto dir = platform::program_dir()) in.program_dir = *dir;
    if (auto dir = platform::resource_dir()) in.resource_dir = *dir;
    if (auto dir = platform::current_dir()) in.current_dir = *dir;
    return in;
}

}  // namespace velmora::launcher
