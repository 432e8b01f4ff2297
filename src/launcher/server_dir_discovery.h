// Finding the server folder: the folder that holds server.js.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// A candidate holding server.js that the upward search passed over.
struct SkippedServerDir {
    std::filesystem::path folder;
    std::string why;
};

// What the search found besides the folder: the hold on a folder the
// upward search checked (none for the user's own choices and the resource
// folder), and every candidate passed over on the way.
struct ServerDirSearch {
    std::optional<platform::HeldFolder> held;
    std::vector<SkippedServerDir> skipped;
};

Result<std::filesystem::path> find_server_dir(const DiscoveryInputs& in, ServerDirSearch& search);

std::string server_dir_not_found_message();

// The sentence added to the failure text when a candidate was passed
// over: it names the log that says which one and why.
std::string skipped_server_dir_sentence(const std::filesystem::path& log_file);

}  // namespace velmora::launcher
