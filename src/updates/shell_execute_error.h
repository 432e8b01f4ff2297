// The failure text for a ShellExecuteW return value of 32 or less.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::updates {

// `system_error_text` gives the system's message for an error code, in the
// form "<message> (os error N)".
std::string shell_execute_failure_text(std::intptr_t code,
                                       const std::function<std::string(int)>& system_error_text);

}  // namespace velmora::updates
