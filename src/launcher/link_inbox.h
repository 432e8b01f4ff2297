// Where a link waits until the server answers. Links arrive on the UI
// thread (the command line at start, a hand-off later); the server-start
// thread reports readiness through the UI thread too, so a link is either
// kept and taken with readiness, or sent after the server's first page.
// Safe to use from any thread all the same.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "launcher/app_link.h"

namespace velmora::launcher {

class LinkInbox {
public:
    // A link arrives. While the server has not answered it is kept,
    // replacing one kept before, and nothing is returned; afterwards the
    // server's address comes back and the caller goes there at once.
    std::optional<std::string> arrive(const AppLink& link);

    // The server answers at `server_url`: links go there at once from now
    // on. Returns the link kept so far, which is then gone.
    std::optional<AppLink> server_ready(std::string server_url);

    // The server has ended, or is about to start again: links wait again.
    void server_gone();

private:
    std::mutex mutex_;
    std::optional<std::string> server_url_;
    std::optional<AppLink> kept_;
};

}  // namespace velmora::launcher
