// Reading a file's security descriptor: who may change the file.
#pragma once

#include <windows.h>

#include <vector>

namespace velmora::platform::windows {

// The SID of the account this process runs as, kept in `buffer`; null when
// the process token cannot be read.
PSID current_user_sid(std::vector<BYTE>& buffer);

// The same for another process, opened with at least
// PROCESS_QUERY_LIMITED_INFORMATION.
PSID process_user_sid(HANDLE process, std::vector<BYTE>& buffer);

// True when `descriptor`'s owner is `user`, Administrators, SYSTEM or
// TrustedInstaller, and its access list is present and lets no other
// account write, append, delete, change the access list or take ownership.
// Entries that only pass to children, and denying entries, are not counted;
// an allowing entry of a kind not understood here counts against.
bool only_trusted_can_change(PSECURITY_DESCRIPTOR descriptor, PSID user);

}  // namespace velmora::platform::windows
