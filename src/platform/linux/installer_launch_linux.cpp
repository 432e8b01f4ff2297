#include "platform/installer_launch.h"

#include <unistd.h>

#include "common/utf8.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velmora::platform {

Result<std::filesystem::path> temp_folder() { return temp_dir(); }

std::optional<std::string> system_root() {
    auto value = env_var("SYSTEMROOT");
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::string os_error_text(int code) { return system_error_text(code); }

Result<void> start_installer(const std::string&, const std::string&, const ShellFailureText&) {
    return fail("installing updates is not supported on Linux yet");
}

void exit_for_installer() { _exit(0); }

}  // namespace velmora::platform
