/*
 * Picks where a page's download is saved and words the notices. reserve_download cleans the
 * suggested name, makes sure the Downloads folder exists, then claims the first free numbered name
 * with CREATE_NEW, which fails on any existing name, so two downloads never land on one file.
 */
#include "platform/windows/downloads_windows.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "common/download_name.h"
#include "common/path_text.h"
#include "platform/files.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform::windows {
namespace {

// An empty path when the shell fails or names nothing; the buffer is freed either way, and
// CoTaskMemFree accepts null.
std::filesystem::path known_folder(REFKNOWNFOLDERID id, DWORD flags) {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, flags, nullptr, &path)) && path) folder = path;
    CoTaskMemFree(path);
    return folder;
}

// The Downloads known folder (wherever the user moved it); the profile
// folder when the system names none.
std::filesystem::path downloads_folder() {
    std::filesystem::path folder = known_folder(FOLDERID_Downloads, KF_FLAG_CREATE);
    return folder.empty() ? known_folder(FOLDERID_Profile, 0) : folder;
}

}  // namespace

Result<ReservedDownload> reserve_download(const std::string& suggested_name) {
    const std::string name = safe_download_name(suggested_name);
    const std::filesystem::path folder = downloads_folder();
    if (folder.empty()) return fail("Could not save " + name + ": the Downloads folder is unknown");
    if (auto made = create_folders(folder); !made)
        return fail("Could not save " + name + " in " + path_to_utf8(folder) + ": " + made.message());
    for (unsigned n = 0; n < 10000; ++n) {
        ReservedDownload reserved;
        reserved.name = numbered_download_name(name, n);
        reserved.file = folder / path_from_utf8(reserved.name);
        HANDLE file = CreateFileW(reserved.file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // Closed at once: only the name is reserved, and the empty file keeps it taken until
            // the engine writes into it.
            CloseHandle(file);
            return reserved;
        }
        const DWORD error = GetLastError();
        // Only a taken name moves on to the next number; any other error is reported at once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return fail("Could not save " + reserved.name + " in " + path_to_utf8(folder) + ": " +
                        system_error_text(static_cast<int>(error)));
    }
    // All 10000 names are taken: reported as a file-exists failure.
    return fail("Could not save " + name + " in " + path_to_utf8(folder) + ": " +
                system_error_text(ERROR_FILE_EXISTS));
}

// The folder named is the file's parent, where the file was actually created.
std::string download_saved_text(const ReservedDownload& download) {
    return download.name + " saved in " + path_to_utf8(download.file.parent_path());
}

std::string download_failed_text(const std::string& name, const std::string& reason) {
    return "Could not download " + name + ": " + reason;
}

}  // namespace velmora::platform::windows
