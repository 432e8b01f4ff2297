/*
 * Decides whether stop_server may end the pid from runtime.json. The lock test comes first, so
 * without the lock every pid is refused.
 */
#include "launcher/stop_decision.h"

namespace velmora::launcher {

bool should_end_runtime_pid(std::uint32_t runtime_pid, std::optional<std::uint32_t> stopped_child,
                            std::uint32_t own_pid, bool holds_instance_lock) {
    if (!holds_instance_lock) return false;
    if (stopped_child && runtime_pid == *stopped_child) return false;  // gone already
    // 0 and 1 are refused alongside the program's own pid.
    return runtime_pid != own_pid && runtime_pid != 0 && runtime_pid != 1;
}

}  // namespace velmora::launcher
