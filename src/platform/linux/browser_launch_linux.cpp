#include "platform/browser_launch.h"

#include <glib.h>

namespace velmora::platform {

Result<void> open_in_browser(const std::string& url) {
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an
    // intermediate process, so no zombie is left behind to reap.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    GError* error = nullptr;
    const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        std::string message = error ? error->message : "xdg-open could not be started";
        if (error) g_error_free(error);
        return fail(message);
    }
    return {};
}

}  // namespace velmora::platform
