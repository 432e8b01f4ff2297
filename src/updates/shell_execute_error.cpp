/*
 * Turns a ShellExecuteW failure code into a readable reason. Codes this function treats as system
 * errors go to the caller's formatter, several others map to fixed texts, and anything unlisted is
 * reported with its number.
 */
#include "updates/shell_execute_error.h"

namespace velmora::updates {

std::string shell_execute_failure_text(std::intptr_t code,
                                       const std::function<std::string(int)>& system_error_text) {
    switch (code) {
        case 0: return "the system is out of memory or resources";
        case 2: case 3: case 5: case 8: case 11: return system_error_text(static_cast<int>(code));
        case 26: return "a sharing violation occurred";
        case 27: case 31: return "no application is associated with the installer";
        case 28: case 29: case 30: return "the DDE transaction failed";
        case 32: return "the specified DLL was not found";
        default: return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

}  // namespace velmora::updates
