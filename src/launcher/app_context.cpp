/*
 * Finds the program's data folder from the configured identifier, under the platform's local data
 * folder.
 */
#include "launcher/app_context.h"

#include "platform/paths.h"

namespace velmora::launcher {

Result<std::filesystem::path> data_folder(const AppContext& ctx) {
    return platform::local_data_folder(ctx.config->record.identifier);
}

}  // namespace velmora::launcher
