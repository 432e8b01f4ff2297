// Whether a folder found by searching (not named by the user) can be
// trusted to hold code that this program runs as the user, and keeping it
// the folder that was checked until the child has started in it.
#pragma once

#include <filesystem>
#include <vector>

#include "common/result.h"
#include "platform/files.h"

namespace velmora::platform {

// What keeps a checked folder from being swapped for another until it is
// dropped. Linux: `folder` is a descriptor of the folder, and a child
// started with it begins there by that descriptor, not by its path.
// Windows: `chain` holds every checked step, opened without sharing for
// writing or deleting, so none can be renamed, replaced or changed.
struct HeldFolder {
    OsFile folder;
    std::vector<OsFile> chain;
};

// Checks the folder `start` / `below`, every step to it from `start` and
// the file `file` in it (owner this user or the system, no other account
// may change it), and holds the folder. Linux also judges `start` and each
// of its ancestors up to the root, since the runtime opens the file and
// its modules by path; a sticky folder that others may write is fine
// there. On refusal the failure text says which entry and why, for the log.
// Linux: owner this user or root (of a link, too); no write for others;
// group write only for the user's private group (the primary group, named
// like the user, with no listed members); no write granted by a POSIX ACL
// entry. Windows: owner this user, Administrators, SYSTEM or
// TrustedInstaller, judged on the object itself; no link or junction on
// the way.
Result<HeldFolder> hold_if_only_user_or_system_can_change(const std::filesystem::path& start,
                                                          const std::filesystem::path& below,
                                                          const std::filesystem::path& file);

}  // namespace velmora::platform
