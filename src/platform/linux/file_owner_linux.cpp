#include "platform/file_owner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

bool owned_by_user_or_root(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

}  // namespace

bool only_user_or_system_can_change(const std::filesystem::path& entry) {
    struct stat link {};
    if (lstat(entry.c_str(), &link) != 0) return false;
    // A link's own mode means nothing, but whoever owns it can point it
    // elsewhere.
    if (S_ISLNK(link.st_mode) && !owned_by_user_or_root(link)) return false;
    struct stat st {};
    if (stat(entry.c_str(), &st) != 0) return false;
    if (!owned_by_user_or_root(st)) return false;
    if (st.st_mode & S_IWOTH) return false;
    // Group write is another account's write unless the group is the
    // user's own (the usual private group of each account).
    if ((st.st_mode & S_IWGRP) && st.st_gid != getegid()) return false;
    return true;
}

}  // namespace velmora::platform
