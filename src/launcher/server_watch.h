// The server after it answered: watched until it ends, so that an end
// Velmora did not ask for is told to the user (with the choice to start it
// again) instead of leaving a page whose every request fails silently. Each
// look is passed in, so the loop can be tested without a process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::launcher {

inline constexpr std::chrono::milliseconds kWatchInterval{250};

// What one look at the managed slot finds.
struct ServerLook {
    enum class State {
        running,
        ended,  // ended on its own; exit_status says how
        taken,  // stop_server has taken it (exit, or an update): not ours to report
    };
    State state = State::running;
    std::string exit_status;
};

struct WatchSteps {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<ServerLook()> look;
};

// Looks every kWatchInterval until the server ends on its own (its exit
// status text) or stop_server takes it (nullopt).
std::optional<std::string> watch_until_unasked_end(const WatchSteps& steps);

// The notice's text: "The Velmora server stopped (" + status + "). Details: "
// + the path of server.log.
std::string server_stopped_text(std::string_view exit_status, std::string_view log_path_text);

// Whether a press of the notice's button starts the server again: never
// once stop_server has run, and not while the start of an earlier press
// still runs (two quick presses start one server). Kept in the managed slot,
// under its lock.
class RestartClaim {
public:
    bool claim(bool server_closed) {
        if (server_closed || starting_) return false;
        starting_ = true;
        return true;
    }
    // The start has ended, ready or failed.
    void release() { starting_ = false; }

private:
    bool starting_ = false;
};

// The notice's button.
inline constexpr std::string_view kStartAgainLabel = "Start again";

}  // namespace velmora::launcher
