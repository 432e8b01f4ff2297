// What the program does with links (app_link.h): reads them from an
// argument list, keeps them until the server answers, and sends the main
// window to them. A link that does not read, or that would lead off the
// server's origin, is ignored with a line in velmora.log.
#pragma once

#include <string>
#include <vector>

#include "launcher/link_inbox.h"
#include "platform/app.h"

namespace velmora::launcher {

// UI thread. The links among `args` (program path first), in order: each is
// kept until the server answers, or, when it already has, opened at once in
// the main window (the last one wins).
void receive_links(const platform::AppHandle& app, LinkInbox& inbox, const std::vector<std::string>& args);

// UI thread, when the server answers at `server_url`: where the main window
// goes first, the server's address or the address of the link that waited.
std::string first_address(LinkInbox& inbox, const std::string& server_url);

}  // namespace velmora::launcher
