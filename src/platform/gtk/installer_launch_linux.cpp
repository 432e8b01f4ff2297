#include "platform/installer_launch.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace velmora::platform {
namespace {

bool is_valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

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

void exit_for_installer() { _exit(0); }

}  // namespace velmora::platform
