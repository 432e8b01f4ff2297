/*
 * Answers whose SID a given SID or a descriptor's owner is: the process's own account, read from
 * its token, or one of Administrators, SYSTEM and TrustedInstaller. A SID returned from a token
 * query points into the caller's buffer, so that buffer must outlive the SID and stay unresized
 * while it is used.
 */
#include "platform/windows/security_descriptor_windows.h"

#include <sddl.h>

namespace velmora::platform::windows {
namespace {

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// NT SERVICE\TrustedInstaller, which owns the system's own files.
bool is_trusted_installer(PSID sid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID trusted_installer = nullptr;
    // The TrustedInstaller SID is built afresh on each call and freed after the comparison; if it
    // cannot be allocated, the answer is no match.
    if (!AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, 956008885, 3418522649, 1831038044,
                                  1853292631, 2271478464, 0, 0, &trusted_installer))
        return false;
    const bool same = EqualSid(sid, trusted_installer) != FALSE;
    FreeSid(trusted_installer);
    return same;
}

}  // namespace

// A null user matches nothing of its own, but the three well-known accounts still match.
bool is_user_or_system(PSID sid, PSID user) {
    return (user && EqualSid(sid, user)) || is_well_known(sid, WinBuiltinAdministratorsSid) ||
           is_well_known(sid, WinLocalSystemSid) || is_trusted_installer(sid);
}

PSID current_user_sid(std::vector<BYTE>& buffer) { return process_user_sid(GetCurrentProcess(), buffer); }

PSID process_user_sid(HANDLE process, std::vector<BYTE>& buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return nullptr;
    DWORD bytes = 0;
    // This first call, with no buffer, only reports the size needed; a reported size of zero
    // leaves the SID null.
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    PSID sid = nullptr;
    if (bytes > 0) {
        buffer.resize(bytes);
        if (GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes))
            sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    }
    CloseHandle(token);
    return sid;
}

bool owned_by_user_or_system(PSECURITY_DESCRIPTOR descriptor, PSID user) {
    if (!descriptor || !user || !IsValidSecurityDescriptor(descriptor)) return false;
    PSID owner = nullptr;
    BOOL owner_defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted) || !owner) return false;
    return is_user_or_system(owner, user);
}

}  // namespace velmora::platform::windows
