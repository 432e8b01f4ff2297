// The managed state velmora_app::Server: one lock-protected slot for the
// running server's child process.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "launcher/server_watch.h"
#include "platform/process.h"

namespace velmora_app {

class Server {
public:
    struct Slot {
        std::optional<velmora::platform::ChildProcess> child;
        // Set by stop_server: a child that arrives later is stopped at once
        // instead of being stored, so none outlives the program unseen.
        bool closed = false;
        // The notice's "Start again": one start at a time, none once closed.
        velmora::launcher::RestartClaim restart;
    };

    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runs fn with the slot while holding the lock.
    template <class Fn>
    decltype(auto) with_slot(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(slot_);
    }

private:
    std::mutex mutex_;
    Slot slot_;
};

}  // namespace velmora_app
