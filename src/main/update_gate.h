// The update gate: asked once at start-up whether this run looks for a newer
// version at all. Checking is off when the user opts out through
// VL_NO_UPDATE_CHECK or when no real signing key is configured.
#pragma once

#include <string_view>

#include "launcher/app_context.h"
#include "updates/update_settings.h"

namespace velmora::updates {

inline constexpr const char* kNoUpdateCheckVariable = "VL_NO_UPDATE_CHECK";

// The gate's decision from the opt-out variable's presence (any value, the
// empty one included) and the update settings as read at assembly (null
// when the configuration has none; settings that do not read stop the
// assembly before the gate is asked).
bool should_check_for_updates(bool opt_out_present, const UpdateSettings* settings);

// Returns at once. When checking is on, a detached update thread waits 12 s,
// tests the throttle and runs the update flow; otherwise nothing happens at
// all: no thread, no file access, no network.
void start_update_check(const launcher::AppContext& ctx);

}  // namespace velmora::updates
