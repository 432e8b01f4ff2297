#include "launcher/app_setup.h"

#include "config/app_config.h"

namespace velmora::launcher {

platform::AppSetup embedded_app_setup() {
    platform::AppSetup setup;
    setup.find_asset = [](std::string_view key) -> std::optional<platform::Asset> {
        auto asset = config::find_asset(key);
        if (!asset) return std::nullopt;
        return platform::Asset{asset->data, asset->size, asset->mime_type};
    };
    setup.window_icon_png = config::window_icon_png();
    return setup;
}

}  // namespace velmora::launcher
