// Whether a file or folder found by searching (not named by the user) can be
// trusted to hold code that this program runs as the user.
#pragma once

#include <filesystem>

namespace velmora::platform {

// True when `entry` is owned by this user or by the system and no other
// account may change it. Links are followed. Anything unreadable counts as
// untrusted.
// Linux: owner this user or root (of a link, too); no write for others;
// group write only for the user's own group.
// Windows: owner this user, Administrators, SYSTEM or TrustedInstaller; no
// entry of the access list lets anyone else write, delete or change the
// access list or the owner.
bool only_user_or_system_can_change(const std::filesystem::path& entry);

}  // namespace velmora::platform
