// Which process stop_server may end besides its own child.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::launcher {

// Whether stop_server acts on the pid from runtime.json: not when it is the
// child just stopped, the program itself, 0 or 1; and never without the
// single-instance lock, when the file may be another instance's.
bool should_end_runtime_pid(std::uint32_t runtime_pid, std::optional<std::uint32_t> stopped_child,
                            std::uint32_t own_pid, bool holds_instance_lock);

}  // namespace velmora::launcher
