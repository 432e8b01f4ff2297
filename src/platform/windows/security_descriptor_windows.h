// Reading a file's security descriptor: who may change the file.
#pragma once

#include <windows.h>

#include <vector>

namespace velmora::platform::windows {

// The SID of the account this process runs as, kept in `buffer`; null when
// the process token cannot be read.
PSID current_user_sid(std::vector<BYTE>& buffer);

// True for `user`, Administrators, SYSTEM and TrustedInstaller.
bool is_user_or_system(PSID sid, PSID user);
// The same for another process, opened with at least
// PROCESS_QUERY_LIMITED_INFORMATION.
PSID process_user_sid(HANDLE process, std::vector<BYTE>& buffer);

// True when `descriptor`'s owner is `user`, Administrators, SYSTEM or
// TrustedInstaller. The access list is not judged: folders made under a
// drive's root inherit "Authenticated Users: Modify", so the user's own
// projects there would all be refused, while a folder another account
// planted is owned by that account whatever its list says. Version-control
// tools draw the same line for the same threat.
bool owned_by_user_or_system(PSECURITY_DESCRIPTOR descriptor, PSID user);

}  // namespace velmora::platform::windows
