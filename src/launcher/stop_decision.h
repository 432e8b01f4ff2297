// Which process stop_server may end besides its own child.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::launcher {

// Whether stop_server acts on the pid from runtime.json: not when it is the
// child just stopped, the program itself, 0 or 1.
bool should_end_runtime_pid(std::uint32_t runtime_pid, std::optional<std::uint32_t> stopped_child,
                            std::uint32_t own_pid);

}  // namespace velmora::launcher
