#include "platform/browser_launch.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/files.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {
namespace {

// The shell opens `file` with the handler registered for it (a URL's
// scheme, a folder's file manager), never as a command line of ours.
Result<void> shell_open(const std::wstring& file) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return fail(system_error_text(static_cast<int>(GetLastError())));
    return {};
}

}  // namespace

Result<void> open_in_browser(const std::string& url) {
    const auto wide = windows::wide_from_utf8(url);
    if (!wide) return fail("the address is not valid UTF-8");
    return shell_open(*wide);
}

Result<void> open_folder(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return fail("not an absolute path");
    return shell_open(folder.native());
}

}  // namespace velmora::platform
