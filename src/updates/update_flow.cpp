#include "updates/update_flow.h"

#include <variant>

#include "updates/update_prompt.h"

namespace velmora::updates {

MessageRequest update_prompt(const UpdateRecord& record) {
    return MessageRequest{
        platform::MessageKind::Info,
        std::string(kPromptTitle),
        compose_prompt_message(record.version.to_string(), record.current_version, record.notes),
        platform::MessageButtons{std::string(kAcceptButton), std::string(kDeclineButton)},
    };
}

MessageRequest update_notice(std::string_view text) {
    return MessageRequest{platform::MessageKind::Warning, std::string(kNoticeTitle), std::string(text), std::nullopt};
}

void run_update_flow(const UpdateFlowSteps& steps) {
    CheckOutcome outcome = steps.check();
    // A failed check stays unrecorded, so the next due start tries again.
    if (std::holds_alternative<Error>(outcome)) return;
    // Recorded before the prompt: "Later" then holds the offer back until
    // the next check is due.
    steps.record_check();
    const auto* record = std::get_if<UpdateRecord>(&outcome);
    if (!record) return;

    if (!steps.show_message(update_prompt(*record))) return;

    auto package = steps.download(*record);
    if (!package) {
        if (steps.download_cancelled && steps.download_cancelled()) {
            steps.record_check();
            return;
        }
        steps.show_message(update_notice(kDownloadFailedText));
        return;
    }

    if (steps.page_lets_go && !steps.page_lets_go()) {
        steps.record_check();
        return;
    }

    // The installer replaces the program, so the server must be gone first,
    // whatever the installation's outcome.
    steps.stop_server();
    auto installed = steps.install(*record, *package);
    if (!installed) steps.show_message(update_notice(kInstallFailedText));
    // The server is stopped either way; a fresh start brings it back.
    steps.restart();
}

}  // namespace velmora::updates
