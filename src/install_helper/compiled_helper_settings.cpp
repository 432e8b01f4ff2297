// Compiled into each helper executable on its own: the build inputs (see
// config/build_inputs.cpp) and the package name may differ per copy, as
// for the helper's test copies.
#include "config/app_config.h"
#include "install_helper/helper_settings.h"
#include "updates/update_settings.h"

#ifndef VL_HELPER_PACKAGE_NAME
#error "VL_HELPER_PACKAGE_NAME names the package the helper may install"
#endif

namespace velmora::install_helper {

Result<HelperSettings> compiled_helper_settings() {
    auto config = config::build_configuration();
    if (!config) return fail("the compiled-in configuration does not read: " + config.message());
    auto settings = updates::read_update_settings(config->record.plugins["updater"]);
    if (!settings) return fail("the compiled-in update settings do not read: " + settings.message());
    return helper_settings_from(settings->pubkey, settings->allow_downgrades, VL_HELPER_PACKAGE_NAME);
}

}  // namespace velmora::install_helper
