/*
 * Keeps one waiting link under a mutex until server_ready stores the address; from then on arrive
 * returns that address instead of keeping the link.
 */
#include "launcher/link_inbox.h"

#include <utility>

namespace velmora::launcher {

std::optional<std::string> LinkInbox::arrive(const AppLink& link) {
    std::lock_guard lock(mutex_);
    if (server_url_) return server_url_;
    kept_ = link;
    return std::nullopt;
}

std::optional<AppLink> LinkInbox::server_ready(std::string server_url) {
    std::lock_guard lock(mutex_);
    server_url_ = std::move(server_url);
    // exchange also empties kept_, so a waiting link is handed over only once.
    return std::exchange(kept_, std::nullopt);
}

void LinkInbox::server_gone() {
    std::lock_guard lock(mutex_);
    server_url_.reset();
}

}  // namespace velmora::launcher
