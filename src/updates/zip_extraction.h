// Unpacking a ZIP update package into the update folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velmora::updates {

// Extracts every entry (folders, files, symbolic links) into `folder`. Fails
// when the archive cannot be read or written out, or when an entry's path or
// link target would lie outside `folder`; what was written stays for the
// caller to remove.
Result<void> extract_zip(std::string_view archive, const std::filesystem::path& folder);

}  // namespace velmora::updates
