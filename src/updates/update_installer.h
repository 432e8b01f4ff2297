// The install operation: verify the package again, put the installer in a
// temporary update folder, run the pre-exit clean-up and hand over to the
// installer (a Debian package: install it with the package manager, wait,
// remove the folder and start the installed program). It returns only with
// a failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "updates/update_record.h"

namespace velmora::updates {

struct InstallContext {
    std::string app_name;                   // the package-information name
    std::vector<std::string> program_args;  // without the program path
    std::function<void()> pre_exit_cleanup; // releases the single-instance objects, hides the windows
};

// On success the process ends with exit code 0 and this never returns.
Result<void> install_update(const UpdateRecord& record, std::string_view package, const InstallContext& context);

}  // namespace velmora::updates
