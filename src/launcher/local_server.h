// Starting, probing and stopping the local Node.js server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "launcher/app_context.h"

namespace velmora::launcher {

// A server that has answered the readiness probe.
struct ReadyServer {
    std::string url;    // to show
    std::string token;  // its VL_TOKEN, the window's velmora_token cookie
};

// Finds Node.js and the server folder, starts the server and waits until it
// answers. The result is the url to show with the server's secret, or the
// message for the user; nullopt when stop_server ran before the child could
// be stored (the child is then stopped at once and nothing is to be shown).
std::optional<Result<ReadyServer>> start_server(const AppContext& ctx);

// Starts the detached server-start thread: it starts the server and then
// sends the main window to it, or shows why it could not. Fails only when
// the thread cannot be created.
Result<void> spawn_server_start_thread(const AppContext& ctx);

// Stops the server child and, where runtime.json names another process, its
// tree. Blocks until done; every error is ignored.
void stop_server(const AppContext& ctx);


}  // namespace velmora::launcher
