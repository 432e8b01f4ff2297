/*
 * Fills the platform's application setup with the compiled-in asset lookup and the default window
 * icon.
 */
#include "launcher/app_setup.h"

#include "config/app_config.h"

namespace velmora::launcher {

platform::AppSetup embedded_app_setup() {
    platform::AppSetup setup;
    setup.find_asset = config::find_asset;
    setup.window_icon_png = config::window_icon_png();
    return setup;
}

}  // namespace velmora::launcher
