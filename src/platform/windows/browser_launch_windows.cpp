#include "platform/browser_launch.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/files.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {

Result<void> open_in_browser(const std::string& url) {
    const auto wide = windows::wide_from_utf8(url);
    if (!wide) return fail("the address is not valid UTF-8");
    // The URL is the "file" the shell opens with the handler registered for
    // its scheme, never a command line of ours.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide->c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return fail(system_error_text(static_cast<int>(GetLastError())));
    return {};
}

}  // namespace velmora::platform
