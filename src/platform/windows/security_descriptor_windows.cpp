#include "platform/windows/security_descriptor_windows.h"

#include <sddl.h>

namespace velmora::platform::windows {
namespace {

// Rights that let the holder replace what the file or folder holds.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                        WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// NT SERVICE\TrustedInstaller, which owns the system's own files.
bool is_trusted_installer(PSID sid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID trusted_installer = nullptr;
    if (!AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, 956008885, 3418522649, 1831038044,
                                  1853292631, 2271478464, 0, 0, &trusted_installer))
        return false;
    const bool same = EqualSid(sid, trusted_installer) != FALSE;
    FreeSid(trusted_installer);
    return same;
}

bool is_user_or_system(PSID sid, PSID user) {
    return EqualSid(sid, user) || is_well_known(sid, WinBuiltinAdministratorsSid) ||
           is_well_known(sid, WinLocalSystemSid) || is_trusted_installer(sid);
}

}  // namespace

PSID current_user_sid(std::vector<BYTE>& buffer) { return process_user_sid(GetCurrentProcess(), buffer); }

PSID process_user_sid(HANDLE process, std::vector<BYTE>& buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return nullptr;
    DWORD bytes = 0;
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

bool only_trusted_can_change(PSECURITY_DESCRIPTOR descriptor, PSID user) {
    if (!descriptor || !user || !IsValidSecurityDescriptor(descriptor)) return false;

    PSID owner = nullptr;
    BOOL owner_defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted) || !owner) return false;
    if (!is_user_or_system(owner, user)) return false;

    BOOL present = FALSE;
    BOOL dacl_defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &dacl_defaulted)) return false;
    // No access list at all grants everyone everything.
    if (!present || !dacl) return false;

    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return false;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                // Both kinds share this layout.
                auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
                if (!(ace->Mask & kChangingRights)) continue;
                PSID sid = &ace->SidStart;
                // OWNER RIGHTS names the owner, already known to be trusted;
                // CREATOR OWNER only matters for what is created inside.
                if (is_user_or_system(sid, user) || is_well_known(sid, WinCreatorOwnerRightsSid) ||
                    is_well_known(sid, WinCreatorOwnerSid))
                    continue;
                return false;
            }
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
                // The mask sits where it does in the plain kind; the trustee
                // is not read, so any changing right counts against.
                auto* ace = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(raw);
                if (ace->Mask & kChangingRights) return false;
                continue;
            }
            default:
                continue;  // denying, audit and label entries grant nothing
        }
    }
    return true;
}

}  // namespace velmora::platform::windows
