// Files on Windows: handles in OsFile, append-mode opening, duplicated
// handles and folder creation, failures as FormatMessageW texts.
#include "platform/files.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/windows/wall_time_windows.h"
#include "platform/windows/security_descriptor_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {

std::string system_error_text(int code) {
    wchar_t* message = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::wstring text = n && message ? std::wstring(message, n) : std::wstring();
    if (message) LocalFree(message);
    // System messages end with a line break (and sometimes a full stop and
    // a space before it); the text goes inside a sentence of ours.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return windows::utf8_from_wide(text) + " (os error " + std::to_string(code) + ")";
}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
    if (this != &other) {
        if (valid()) CloseHandle(reinterpret_cast<HANDLE>(native_));
        native_ = other.release();
    }
    return *this;
}

OsFile::~OsFile() {
    if (valid()) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

Result<OsFile> open_for_append(const std::filesystem::path& file) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end,
    // whoever else writes the file. Not inheritable: only the child that is
    // given it explicitly receives it.
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(system_error_text(static_cast<int>(GetLastError())));
    return OsFile(reinterpret_cast<std::intptr_t>(h));
}

Result<OsFile> duplicate_file(const OsFile& file) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(file.native()), GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return fail(system_error_text(static_cast<int>(GetLastError())));
    return OsFile(reinterpret_cast<std::intptr_t>(copy));
}

Result<void> create_folders(const std::filesystem::path& folder) {
    // Parents first; an existing folder is fine, an existing file is not.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        const DWORD attributes = GetFileAttributesW(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(system_error_text(ERROR_ALREADY_EXISTS));
            break;
        }
        missing.push_back(at);
        if (at.parent_path() == at) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS && (GetFileAttributesW(it->c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
                GetFileAttributesW(it->c_str()) != INVALID_FILE_ATTRIBUTES)
                continue;  // made meanwhile by someone else
            return fail(system_error_text(static_cast<int>(error)));
        }
    }
    return {};
}

Result<void> prepare_data_folder(const std::filesystem::path& folder) { return create_folders(folder); }

// Not std::filesystem::last_write_time: MinGW's library builds it from
// whole seconds, which makes a file written in the second a process started
// look older than that process.
std::optional<std::chrono::system_clock::time_point> file_write_time(const std::filesystem::path& file) {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &facts)) return std::nullopt;
    return windows::wall_time(facts.ftLastWriteTime);
}

Result<bool> create_private_folder(const std::filesystem::path& folder) {
    std::vector<BYTE> user_buffer;
    PSID user = windows::current_user_sid(user_buffer);
    wchar_t* user_text = nullptr;
    if (!user || !ConvertSidToStringSidW(user, &user_text)) return fail(system_error_text(static_cast<int>(GetLastError())));
    // Protected (nothing inherited from the temporary folder): full access
    // for the user, SYSTEM and Administrators, passed on to what is created
    // inside; an installer that runs elevated or as the installer service
    // still reads it.
    const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + user_text + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    LocalFree(user_text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return fail(system_error_text(static_cast<int>(GetLastError())));
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (CreateDirectoryW(folder.c_str(), &attributes)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    return fail(system_error_text(static_cast<int>(error)));
}

Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes) {
    // CREATE_NEW fails on any existing name, a link included, so nothing
    // planted is opened; no sharing while it is written.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(system_error_text(static_cast<int>(GetLastError())));
    OsFile owned(reinterpret_cast<std::intptr_t>(h));
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr))
            return fail(system_error_text(static_cast<int>(GetLastError())));
        bytes.remove_prefix(written);
    }
    HANDLE closing = reinterpret_cast<HANDLE>(owned.release());
    if (!CloseHandle(closing)) return fail(system_error_text(static_cast<int>(GetLastError())));
    return {};
}

Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes) {
    // Named after the process: two programs never share a temporary, and one
    // left by a crash of an earlier run with this id is ours to drop.
    std::filesystem::path temporary = file;
    temporary += L".tmp-" + std::to_wstring(GetCurrentProcessId());
    DeleteFileW(temporary.c_str());
    if (auto written = write_new_file(temporary, bytes); !written) return written;
    // Flushed and moved in one call; the folder's access list (the user's
    // data folder) applies to the new file.
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        return fail(system_error_text(static_cast<int>(error)));
    }
    return {};
}

namespace {

bool already_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The entry that could not be removed, in the \\?\ form, and why.
struct RemovalFailure {
    std::wstring path;
    DWORD error;
};
using Removal = std::optional<RemovalFailure>;  // nullopt: removed or gone

Removal failed(const std::wstring& path, DWORD error) {
    if (already_gone(error)) return std::nullopt;
    return RemovalFailure{path, error};
}

Removal remove_entry(const std::wstring& path);

// One try at the entry; `path` is in the \\?\ form, so every name a
// listing shows (a trailing dot or space included) is reached as it is.
Removal remove_entry_once(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed(path, GetLastError());
    // A junction or folder link is removed as a link: what it points at stays.
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!folder || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return std::nullopt;
        return failed(path, GetLastError());
    }
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (listing != INVALID_HANDLE_VALUE) {
        Removal inner;
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            inner = remove_entry(path + L"\\" + name);
        } while (!inner && FindNextFileW(listing, &found));
        FindClose(listing);
        if (inner) return inner;
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {  // not found: nothing listed
        return failed(path, error);
    }
    if (RemoveDirectoryW(path.c_str())) return std::nullopt;
    return failed(path, GetLastError());
}

Removal remove_entry(const std::wstring& path) {
    // Another program deleting the same entry holds it for a moment: shared
    // with nobody (sharing violation), refused while its deletion is pending
    // (access denied), or a folder kept by such a file (not empty). A few
    // more tries, briefly apart, before that counts as a failure.
    constexpr int kTries = 10;
    for (int attempt = 1;; ++attempt) {
        Removal failure = remove_entry_once(path);
        const bool retry = failure && failure->path == path &&
                           (failure->error == ERROR_SHARING_VIOLATION || failure->error == ERROR_ACCESS_DENIED ||
                            failure->error == ERROR_DIR_NOT_EMPTY);
        if (!retry || attempt == kTries) return failure;
        Sleep(static_cast<DWORD>(10 * attempt));
    }
}

// Named as the user would write it, without the \\?\ prefix.
Result<void> removal_result(const Removal& removal) {
    if (!removal) return {};
    std::wstring path = removal->path;
    if (path.starts_with(L"\\\\?\\UNC\\")) path = L"\\\\" + path.substr(8);
    else if (path.starts_with(L"\\\\?\\")) path = path.substr(4);
    return fail("could not remove " + windows::utf8_from_wide(path) + ": " +
                system_error_text(static_cast<int>(removal->error)));
}

}  // namespace

Result<void> remove_folder_tree(const std::filesystem::path& folder) {
    // The \\?\ form takes names literally; it needs a full path with
    // backslashes and no "." or ".." parts, which GetFullPathNameW gives.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return removal_result(RemovalFailure{folder.native(), GetLastError()});
        const bool fits = n < full.size();
        full.resize(n);
        if (fits) break;
    }
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (full.starts_with(L"\\\\?\\")) return removal_result(remove_entry(full));
    if (full.starts_with(L"\\\\")) return removal_result(remove_entry(L"\\\\?\\UNC\\" + full.substr(2)));
    return removal_result(remove_entry(L"\\\\?\\" + full));
}

}  // namespace velmora::platform
