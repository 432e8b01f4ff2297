// "Show logs": the data folder, which holds server.log and velmora.log,
// opened in the user's file manager. Offered only as a button of the
// window's own notice, never to a page.
#pragma once

#include <string_view>

#include "launcher/app_context.h"
#include "platform/notice_action.h"

namespace velmora::launcher {

inline constexpr std::string_view kShowLogsLabel = "Show logs";

// The notice's action; when the file manager cannot be started, a notice
// says so.
platform::NoticeAction show_logs_action(const AppContext& ctx);

// The notice that goes with a failure shown on the start page: where the
// logs are, with the action.
void show_logs_notice(const AppContext& ctx);

}  // namespace velmora::launcher
