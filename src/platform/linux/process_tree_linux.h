// The process tree as /proc tells it, for the Linux backend's own use.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::platform {

// The live processes below `root` by parent links (the root itself not
// included); never the program or anything above it.
std::vector<std::uint32_t> live_processes_below(std::uint32_t root);

}  // namespace velmora::platform
