/*
 * Reads links from an argument list and routes each through the LinkInbox, which keeps it while
 * the server is not ready or returns the server's address so the link opens by script in the main
 * window. first_address takes the kept link once the server answers and returns where the window
 * goes first.
 */
#include "launcher/link_opening.h"

#include "common/app_log.h"
#include "launcher/app_link.h"
#include "launcher/main_window.h"
#include "launcher/start_page_script.h"

namespace velmora::launcher {
namespace {

void log_ignored(const std::string& why, const std::string& logged) {
    app_log::write("link ignored (" + why + "): " + logged);
}

}  // namespace

void receive_links(const platform::AppHandle& app, LinkInbox& inbox, const std::vector<std::string>& args) {
    for (std::size_t index : app_link_arguments(args)) {
        auto link = read_app_link(args[index]);
        if (!link) {
            log_ignored(link.message(), app_link_log_text(args[index]));
            continue;
        }
        // arrive checks readiness and keeps the link under one lock, so no link is lost between
        // the check and the keep.
        auto server_url = inbox.arrive(*link);
        if (!server_url) {
            app_log::write("link kept until the server answers: " + link->logged);
            continue;
        }
        auto target = app_link_target(*link, *server_url);
        if (!target) {
            log_ignored(target.message(), link->logged);
            continue;
        }
        app_log::write("link opened: " + link->logged);
        // A script, not a load: it runs after any script sent before it,
        // the one that took the window to the server's first page included.
        app.eval_script(kMainWindowLabel, location_assign_script(*target));
    }
}

std::string first_address(LinkInbox& inbox, const std::string& server_url) {
    auto link = inbox.server_ready(server_url);
    if (!link) return server_url;
    auto target = app_link_target(*link, server_url);
    // If the kept link cannot be resolved, the window still goes to the server's own address.
    if (!target) {
        log_ignored(target.message(), link->logged);
        return server_url;
    }
    app_log::write("link opened: " + link->logged);
    return *target;
}

}  // namespace velmora::launcher
