/*
 * Fills DiscoveryInputs for this process from the platform layer: the command line, each folder
 * only when the platform reports it, and the platform's ownership check.
 */
#include "launcher/discovery_inputs.h"

#include "platform/file_owner.h"
#include "platform/paths.h"

namespace velmora::launcher {

DiscoveryInputs process_discovery_inputs() {
    DiscoveryInputs in;
    // The environment is read again at each call, not copied here.
    in.env = [](std::string_view name) { return platform::env_native(name); };
    in.args = platform::native_command_line();
    if (auto dir = platform::program_folder()) in.program_folder = *dir;
    if (auto dir = platform::resource_folder()) in.resource_folder = *dir;
    if (auto dir = platform::current_folder()) in.current_folder = *dir;
    in.only_user_or_system_can_change = platform::hold_if_only_user_or_system_can_change;
    return in;
}

}  // namespace velmora::launcher
