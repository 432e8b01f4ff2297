// The update flow, run on the update thread once a check is due: check,
// record, prompt, download, stop the server, install, and the notices and
// restart when an accepted update fails. Every outside effect is a step, so
// the branching is the same whatever carries the steps out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/message_box.h"
#include "updates/update_decision.h"
#include "updates/update_record.h"

namespace velmora::updates {

struct MessageRequest {
    platform::MessageKind kind;
    std::string title;
    std::string text;
    std::optional<platform::MessageButtons> buttons;  // none: a single OK button
};

struct UpdateFlowSteps {
    // Builds the update client and asks the endpoints; a client that cannot
    // be built is a failed check.
    std::function<CheckOutcome()> check;
    // Writes the check-time record with the current time; errors ignored.
    std::function<void()> record_check;
    // Shows a modal message box and waits; true only for the accepting button.
    std::function<bool(const MessageRequest&)> show_message;
    // The verified package, or a failure.
    std::function<Result<std::string>(const UpdateRecord&)> download;
    // After a failed download: true when the user cancelled it. The flow
    // then ends without a notice and records the check again, so the offer
    // comes back no sooner than 20 hours from now. Unset: never.
    std::function<bool()> download_cancelled;
    // Asks the window's page whether it may go, as a user's close does (a
    // page with unsaved work puts its leave/stay question), and waits for
    // the answer: false when the user stayed. The flow then ends with
    // everything running and records the check again, as a cancelled
    // download does. Unset: the page always lets go.
    std::function<bool()> page_lets_go;
    std::function<void()> stop_server;
    // Hands over to the installer and ends the process; returns only when
    // it could not.
    std::function<Result<void>(const UpdateRecord&, std::string_view package)> install;
    // Ends the program through its normal exit and starts it again.
    std::function<void()> restart;
};

// Runs the flow to its end on the calling thread.
void run_update_flow(const UpdateFlowSteps& steps);

// The prompt that offers `record`, and the two notices.
MessageRequest update_prompt(const UpdateRecord& record);
MessageRequest update_notice(std::string_view text);

}  // namespace velmora::updates
