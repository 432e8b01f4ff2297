// What the program's own code means by "the application": the platform
// handle plus the compiled-in configuration and the managed server state.
// Cheap to copy and safe to hand to other threads.
#pragma once

#include <filesystem>
#include <memory>

#include "config/app_config.h"
#include "launcher/link_inbox.h"
#include "platform/app.h"

namespace velmora_app {
class Server;
}

namespace velmora::updates {
struct UpdateSettings;
}

namespace velmora::launcher {

struct AppContext {
    platform::AppHandle app;
    std::shared_ptr<const config::CompiledConfig> config;
    std::shared_ptr<velmora_app::Server> server;
    // The "updater" settings as read at assembly; null when the
    // configuration has no "updater" entry.
    std::shared_ptr<const updates::UpdateSettings> update_settings;
    // False when no single-instance lock could be had: another instance may
    // be running and may own what runtime.json names.
    bool holds_instance_lock = true;
    // Links waiting for the server (velmora://open/...).
    std::shared_ptr<LinkInbox> links = std::make_shared<LinkInbox>();
};

// The program's data folder: the local data folder joined with the
// identifier (server.log, runtime.json, last-update-check, web data).
Result<std::filesystem::path> data_folder(const AppContext& ctx);

}  // namespace velmora::launcher
