#include "main/update_gate.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "common/app_log.h"
#include "common/fatal.h"
#include "main/app_update_steps.h"
#include "platform/paths.h"
#include "updates/unicode_white_space.h"

namespace velmora::updates {

bool should_check_for_updates(bool opt_out_present, const UpdateSettings* settings) {
    if (opt_out_present || !settings) return false;
    const std::string& key = settings->pubkey;
    if (trim_unicode_white_space(key).empty()) return false;
    // Only the untrimmed key counts: white space before the placeholder
    // lets it through, and the update service then rejects the key itself.
    if (key.starts_with(kKeyPlaceholderPrefix)) return false;
    return true;
}

void start_update_check(const launcher::AppContext& ctx) {
    const bool opt_out = platform::env_var(kNoUpdateCheckVariable).has_value();
    if (!should_check_for_updates(opt_out, ctx.update_settings.get())) {
        app_log::write(opt_out ? "update check: off (" + std::string(kNoUpdateCheckVariable) + " is set)"
                               : std::string("update check: off (no signing key configured)"));
        return;
    }
    try {
        std::thread([ctx] {
            // Out of the way of the window and the server start.
            std::this_thread::sleep_for(std::chrono::seconds(12));
            if (!update_check_due(ctx)) {
                app_log::write("update check: not due (the last one was within 20 hours)");
                return;
            }
            run_update_flow(ctx);
        }).detach();
    } catch (const std::system_error& e) {
        fatal_stop(std::string("failed to spawn the update thread: ") + e.what());
    }
}

}  // namespace velmora::updates
