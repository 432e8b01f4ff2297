// Finding the server folder: the folder that holds server.js.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "launcher/discovery_inputs.h"

namespace velmora::launcher {

// First decision wins: VL_DIR (final, even when it fails), then the first
// "--vl-dir" argument followed by a value (final too), then the resource
// folder's "velmora", then Brellium/Tools/velmora in the program folder or
// the current folder or up to nine of their ancestors, where only the user
// or the system can change it. The user's explicit choices (VL_DIR,
// --vl-dir) are not checked that way.
Result<std::filesystem::path> find_server_dir(const DiscoveryInputs& in);

std::string server_dir_not_found_message();

}  // namespace velmora::launcher
