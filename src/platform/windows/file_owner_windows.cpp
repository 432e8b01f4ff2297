#include "platform/file_owner.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/security_descriptor_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& entry) { return windows::utf8_from_wide(entry.native()); }

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    std::string out = windows::utf8_from_wide(text);
    LocalFree(text);
    return out;
}

// Why the object `handle` (opened without following a link) cannot be
// trusted, or an empty text when it can. `judge_owner`: the steps below the
// search's start folder; above it only links and junctions are refused.
std::string why_untrusted(HANDLE handle, const fs::path& entry, bool judge_owner, PSID user) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return shown(entry) + " cannot be read: " + system_error_text(static_cast<int>(GetLastError()));
    // A link or junction can be pointed elsewhere between this check and
    // the start by whoever owns it; other reparse points (cloud files,
    // deduplication) do not redirect the path.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag))
        return shown(entry) + " is a link or junction";
    if (!judge_owner) return {};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                         nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return shown(entry) + " has an owner that cannot be read: " + system_error_text(static_cast<int>(status));
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    if (!windows::owned_by_user_or_system(descriptor, user))
        return shown(entry) + " is owned by another account (" + (owner ? sid_text(owner) : std::string("none")) + ")";
    return {};
}

}  // namespace

Result<HeldFolder> hold_if_only_user_or_system_can_change(const fs::path& start, const fs::path& below,
                                                          const fs::path& file) {
    std::vector<BYTE> user_buffer;
    PSID user = windows::current_user_sid(user_buffer);
    if (!user) return fail("this account's identity cannot be read");

    const fs::path full = start / below / file;
    std::size_t start_depth = 0;
    for (const auto& name : start.relative_path())
        if (!name.empty()) ++start_depth;

    // Every step from the drive (or share) down, each opened itself rather
    // than through a link. The steps below `start` stay open without
    // sharing for writing or deleting until the child has started: nobody
    // can rename, replace or change them meanwhile.
    HeldFolder held;
    fs::path step = full.root_path();
    std::size_t depth = 0;
    for (const auto& name : full.relative_path()) {
        if (name.empty()) continue;
        step /= name;
        ++depth;
        const bool below_start = depth > start_depth;
        const DWORD share = below_start ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        // Sharing is enforced only against a handle with data access: a
        // held step reads its data (lists a folder), or it would hold
        // nothing.
        const DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES | (below_start ? FILE_READ_DATA : 0);
        HANDLE handle = CreateFileW(step.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION) return fail(shown(step) + " is open for changes in another program");
            return fail(shown(step) + " cannot be opened: " + system_error_text(static_cast<int>(error)));
        }
        OsFile kept(reinterpret_cast<std::intptr_t>(handle));
        if (auto why = why_untrusted(handle, step, below_start, user); !why.empty()) return fail(why);
        if (below_start) held.chain.push_back(std::move(kept));
    }
    return held;
}

}  // namespace velmora::platform
