/*
 * Replaces the file's permissions with owner read and write only; any failure is ignored.
 */
#include "common/owner_only_file.h"

namespace velmora {

void restrict_to_owner(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ignored);
}

}  // namespace velmora
