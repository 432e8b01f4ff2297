// Starting, probing and stopping the local Node.js server.
#pragma once

#include "launcher/app_context.h"

namespace velmora::launcher {

// Starts the detached server-start thread: it starts the server and then
// sends the main window to it, or shows why it could not.
Result<void> spawn_server_start_thread(const AppContext& ctx);

// Stops the server child and, where runtime.json names another process, its
// tree. Blocks until done; every error is ignored.
void stop_server(const AppContext& ctx);

}  // namespace velmora::launcher
