/*
 * Linux side of the installer hand-over: TMPDIR or else /tmp for temporary folders, SYSTEMROOT
 * only when it is valid UTF-8, strerror text for error codes, an installer start that always
 * fails, and an exit that skips all cleanup.
 */
#include "platform/installer_launch.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "common/utf8.h"

namespace velmora::platform {
Result<std::filesystem::path> temp_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) return std::filesystem::path(tmpdir);
    return std::filesystem::path("/tmp");
}

std::optional<std::string> system_root() {
    const char* value = std::getenv("SYSTEMROOT");
    if (!value) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<void> start_installer(const std::string&, const std::string&, const ShellFailureText&) {
    return fail("installing updates is not supported on Linux yet");
}

// _exit skips atexit handlers and static destructors.
void exit_for_installer() { _exit(0); }

}  // namespace velmora::platform
