/*
 * Builds the Show logs action and the notice that carries it. The action copies ctx and looks up
 * the data folder only when pressed; with no folder it does nothing. When open_folder fails, the
 * message goes to velmora.log and a second notice, without an action, names the folder and the
 * error.
 */
#include "launcher/show_logs.h"

#include "common/app_log.h"
#include "common/path_text.h"
#include "launcher/main_window.h"
#include "platform/browser_launch.h"

namespace velmora::launcher {

platform::NoticeAction show_logs_action(const AppContext& ctx) {
    return platform::NoticeAction{std::string(kShowLogsLabel), [ctx] {
                                      auto folder = data_folder(ctx);
                                      if (!folder) return;
                                      auto opened = platform::open_folder(*folder);
                                      if (opened) return;
                                      app_log::write("logs not shown: " + opened.message());
                                      ctx.app.show_notice(kMainWindowLabel, "Could not open " + path_to_utf8(*folder) +
                                                                                " in the file manager: " +
                                                                                opened.message());
                                  }};
}

void show_logs_notice(const AppContext& ctx) {
    auto folder = data_folder(ctx);
    // Without a data folder no notice is shown at all.
    if (!folder) return;
    ctx.app.show_notice(kMainWindowLabel, "The logs are in " + path_to_utf8(*folder), show_logs_action(ctx));
}

}  // namespace velmora::launcher
