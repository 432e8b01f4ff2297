#include "platform/browser_launch.h"

#include <glib.h>

namespace velmora::platform {
namespace {

// xdg-open hands an address or a path to the desktop's default program for
// it: the browser, the file manager.
Result<void> xdg_open(std::string argument) {
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an
    // intermediate process, so no zombie is left behind to reap.
    std::string program = "xdg-open";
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

}  // namespace

Result<void> open_in_browser(const std::string& url) { return xdg_open(url); }

Result<void> open_folder(const std::filesystem::path& folder) {
    // A path, not a file: URL, so that nothing in it needs escaping; one
    // starting with "-" would read as an option, an absolute one never does.
    if (!folder.is_absolute()) return fail("not an absolute path: " + folder.string());
    return xdg_open(folder.string());
}

}  // namespace velmora::platform
