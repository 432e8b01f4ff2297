// Files the program writes for itself (its log, remembered values) are for
// this user alone.
#pragma once

#include <filesystem>

namespace velmora {

// Sets the file's mode to owner read and write only (0600 on Linux); errors
// are ignored. The files live in the data folder, which is private already
// (0700), so no other account can open one between its creation and this
// call. On Windows the profile's access list keeps them private and only the
// file's read-only flag is touched (cleared).
void restrict_to_owner(const std::filesystem::path& file);

}  // namespace velmora
