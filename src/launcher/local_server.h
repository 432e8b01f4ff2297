// Starting, probing and stopping the local Node.js server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "launcher/app_context.h"

namespace velmora::launcher {

// Finds Node.js and the server folder, starts the server and waits until it
// answers. The result is the url to show, or the message for the user;
// nullopt when stop_server ran before the child could be stored (the child
// is then stopped at once and nothing is to be shown).
std::optional<Result<std::string>> start_server(const AppContext& ctx);

// Starts the detached server-start thread: it starts the server and then
// sends the main window to it, or shows why it could not. Fails only when
// the thread cannot be created.
Result<void> spawn_server_start_thread(const AppContext& ctx);

// Stops the server child and, where runtime.json names another process, its
// tree. Blocks until done; every error is ignored.
void stop_server(const AppContext& ctx);


}  // namespace velmora::launcher
