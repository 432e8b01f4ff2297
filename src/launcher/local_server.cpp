#include "launcher/local_server.h"

#include <thread>

#include "common/json_string.h"
#include "launcher/main_window.h"

namespace velmora::launcher {

// Interim: the server start arrives with the launcher work; until then the
// start page says so.
Result<void> spawn_server_start_thread(const AppContext& ctx) {
    std::thread([app = ctx.app] {
        app.eval_script(kMainWindowLabel, fail_script("This build cannot start the local server yet."));
    }).detach();
    return {};
}

void stop_server(const AppContext&) {}

}  // namespace velmora::launcher
