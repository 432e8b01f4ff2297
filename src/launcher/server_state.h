// The managed state velmora_app::Server: one lock-protected slot for the
// running server's child process.
#pragma once

#include <mutex>

namespace velmora_app {

class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

private:
    std::mutex mutex_;
};

}  // namespace velmora_app
