// How Velmora stops its server: it asks first and ends the tree only when
// the server has not ended within the grace. Each step is passed in, so the
// order and the times can be tested without a process or a clock.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::launcher {

// How long a server is given to end when asked; told to it as
// VL_STOP_GRACE_MS.
inline constexpr std::chrono::milliseconds kStopGrace{5000};

// The name of that variable in the server's environment.
inline constexpr const char* kStopGraceVariable = "VL_STOP_GRACE_MS";

struct StopSteps {
    std::function<std::chrono::steady_clock::time_point()> now;
    // Closes the server's standard input.
    std::function<void()> close_input;
    // SIGTERM (Linux) or CTRL_BREAK (Windows) to the server.
    std::function<void()> request_stop;
    // True once the server process itself has ended.
    std::function<bool()> has_ended;
    // Waits about this long; on the UI thread it keeps answering the system
    // (hand-offs, the session's end) meanwhile.
    std::function<void(std::chrono::milliseconds)> wait;
};

enum class StopOutcome {
    ended_when_input_closed,  // within the first half of the grace
    ended_when_signalled,     // within the second half
    not_ended,                // the grace passed: the tree is to be ended by force
};

// Closes the input at once, sends the stop request after half the grace,
// and returns as soon as the server has ended or the grace is over.
StopOutcome ask_server_to_stop(const StopSteps& steps, std::chrono::milliseconds grace = kStopGrace);

// For velmora.log: "server ended when asked (<status>)", "server ended after
// SIGTERM" and so on; `signal_name` is SIGTERM or CTRL_BREAK.
std::string stop_outcome_text(StopOutcome outcome, std::string_view signal_name, std::string_view exit_status,
                              std::chrono::milliseconds grace = kStopGrace);

}  // namespace velmora::launcher
