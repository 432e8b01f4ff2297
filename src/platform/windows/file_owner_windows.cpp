#include "platform/file_owner.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <memory>
#include <vector>

#include "platform/windows/security_descriptor_windows.h"

namespace velmora::platform {

bool only_user_or_system_can_change(const std::filesystem::path& entry) {
    std::vector<BYTE> user_buffer;
    PSID user = windows::current_user_sid(user_buffer);
    if (!user) return false;
    // Read through links and junctions: the object opened is the one whose
    // contents would run.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(entry.c_str(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return false;
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    return windows::only_trusted_can_change(descriptor, user);
}

}  // namespace velmora::platform
