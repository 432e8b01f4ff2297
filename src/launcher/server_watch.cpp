/*
 * Runs the look-and-sleep loop that ends only on an ended or taken look, and builds the notice
 * text.
 */
#include "launcher/server_watch.h"

namespace velmora::launcher {

std::optional<std::string> watch_until_unasked_end(const WatchSteps& steps) {
    for (;;) {
        ServerLook look = steps.look();
        if (look.state == ServerLook::State::taken) return std::nullopt;
        // The status is moved out, since look goes away on return.
        if (look.state == ServerLook::State::ended) return std::move(look.exit_status);
        steps.sleep(kWatchInterval);
    }
}

std::string server_stopped_text(std::string_view exit_status, std::string_view log_path_text) {
    return "The Velmora server stopped (" + std::string(exit_status) + "). Details: " + std::string(log_path_text);
}

}  // namespace velmora::launcher
