#include "launcher/server_stop.h"

#include <algorithm>

namespace velmora::launcher {

namespace {
// How often the server is looked at while it is given its time.
constexpr std::chrono::milliseconds kLookInterval{20};
}  // namespace

StopOutcome ask_server_to_stop(const StopSteps& steps, std::chrono::milliseconds grace) {
    using namespace std::chrono;
    const auto asked = steps.now();
    steps.close_input();
    // Not at once: a default SIGTERM or CTRL_BREAK ends node at once and would
    // cut short a server that saves when its input ends.
    const auto firmer = asked + grace / 2;
    const auto deadline = asked + grace;
    bool signalled = false;
    for (;;) {
        if (steps.has_ended()) return signalled ? StopOutcome::ended_when_signalled : StopOutcome::ended_when_input_closed;
        const auto now = steps.now();
        if (!signalled && now >= firmer) {
            steps.request_stop();
            signalled = true;
            continue;
        }
        if (now >= deadline) return StopOutcome::not_ended;
        const auto until = signalled ? deadline : firmer;
        steps.wait(std::min(kLookInterval, duration_cast<milliseconds>(until - now) + milliseconds(1)));
    }
}

std::string stop_outcome_text(StopOutcome outcome, std::string_view signal_name, std::string_view exit_status,
                              std::chrono::milliseconds grace) {
    const std::string status = exit_status.empty() ? std::string() : " (" + std::string(exit_status) + ")";
    switch (outcome) {
        case StopOutcome::ended_when_input_closed:
            return "server ended when asked: its input closed" + status;
        case StopOutcome::ended_when_signalled:
            return "server ended after " + std::string(signal_name) + status;
        case StopOutcome::not_ended:
            break;
    }
    return "server did not end within " + std::to_string(grace.count()) + " ms of being asked: its tree is ended by force";
}

}  // namespace velmora::launcher
