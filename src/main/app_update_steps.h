// The update flow's steps carried out by the running application: the update
// client, the check-time record in the data folder, message boxes, the
// server stop, the installer hand-off and the restart.
#pragma once

#include "launcher/app_context.h"
#include "updates/update_flow.h"

namespace velmora::updates {

// The throttle test against the data folder's check-time record.
bool update_check_due(const launcher::AppContext& ctx);

// Writes the check-time record with the current time; errors are ignored.
void record_update_check(const launcher::AppContext& ctx);

UpdateFlowSteps app_update_steps(const launcher::AppContext& ctx);

// The flow with the application's own steps, on the calling thread.
void run_update_flow(const launcher::AppContext& ctx);

}  // namespace velmora::updates
