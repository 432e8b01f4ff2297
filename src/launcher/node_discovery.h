// Finding the Node.js runtime.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "launcher/discovery_inputs.h"

namespace velmora::launcher {

inline constexpr const char* kNodeDownloadSite = "https://nodejs.org/";

// "node.exe" on Windows, "node" on POSIX.
std::string node_file_name(HostRules rules);

// The fixed install locations, in the order they are tried.
std::vector<std::filesystem::path> fixed_node_locations(const DiscoveryInputs& in);

// Every candidate in search order: VL_NODE, the program folder, the resource
// folder's "node" subfolder, each PATH entry, the fixed locations.
std::vector<std::filesystem::path> node_candidates(const DiscoveryInputs& in);

// The first candidate that is a regular file (under POSIX rules, one this
// process may execute), as found (relative when its source was relative), or
// the not-found message.
Result<std::filesystem::path> find_node(const DiscoveryInputs& in);

// The message when no runtime is found.
std::string node_not_found_message();

}  // namespace velmora::launcher
