/*
 * Drives run_update_flow through a table of scenarios. Each Row fixes what the fake steps answer
 * and lists the exact calls the flow must make, in order. The Flow fixture builds an
 * UpdateFlowSteps whose callbacks all append to the shared calls vector, so one comparison checks
 * order, presence, and the exact text of every message and argument. A second test checks that
 * update_prompt falls back to the one-sentence text when the notes are blank or absent.
 */
#include "updates/update_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::updates {
namespace {

// Found picks what the check step returns: a failure, NoUpdate, or the record from offered_record.
enum class Found { Failure, Nothing, Update };
// Answer is read only for messages with buttons. Later and Closed both make show_message return
// false, so the flow treats them alike.
enum class Answer { Install, Later, Closed };
enum class Installed { Fails, Returns };

// One scenario: the steps' answers and the call log the flow must produce. The two trailing flags
// default to false, so most rows leave them out.
struct Row {
    const char* name;
    Found found;
    Answer answer;
    // When false, download returns the "status 404" failure; when true, it returns the fixed
    // package text that kInstall expects to reach install unchanged.
    bool download_ok;
    Installed installed;
    std::vector<std::string> calls;
    bool cancelled = false;  // the failed download was the user's Cancel
    bool page_stays = false;  // the user answers the page's question with Stay
};

// The record offered by every Update row. kPrompt, kDownload and kInstall are built from these
// fields, so changing one field means changing those strings too. The notes carry blank space at
// both ends that kPrompt expects trimmed away.
UpdateRecord offered_record() {
    UpdateRecord record;
    record.version = parse_semver("1.3.0").value();
    record.current_version = "0.2.0";
    record.notes = "\n  Faster start.\n";
    record.download_url = "https://example.invalid/velmora-1.3.0.exe";
    record.signature = "c2lnbmF0dXJl";
    return record;
}

// Renders a message as "kind [title] text {accept|decline}", or "{OK}" when it has no buttons, so
// one string pins down kind, title, body and buttons together. Any kind other than Info prints as
// "warning".
std::string describe(const MessageRequest& m) {
    std::string text = m.kind == platform::MessageKind::Info ? "info" : "warning";
    text += " [" + m.title + "] " + m.text;
    if (m.buttons) text += " {" + m.buttons->accept + "|" + m.buttons->decline + "}";
    else text += " {OK}";
    return text;
}

// Every step writes what it was asked into `calls`, and answers as the row
// says; the install and download steps also check that the record and the
// package travel through unchanged.
class Flow : public ::testing::Test {
protected:
    UpdateFlowSteps steps_for(const Row& row) {
        UpdateFlowSteps steps;
        steps.check = [this, row]() -> CheckOutcome {
            calls.push_back("check");
            switch (row.found) {
                case Found::Failure: return fail("connection refused");
                case Found::Nothing: return NoUpdate{};
                case Found::Update: return offered_record();
            }
            // Reached only for a found value outside the three enumerators; it keeps every path
            // returning a CheckOutcome.
            return NoUpdate{};
        };
        steps.record_check = [this] { calls.push_back("record"); };
        steps.show_message = [this, row](const MessageRequest& m) {
            calls.push_back(describe(m));
            // Notices have a single OK button; their answer must not matter.
            if (!m.buttons) return true;
            return row.answer == Answer::Install;
        };
        steps.download = [this, row](const UpdateRecord& record) -> Result<std::string> {
            calls.push_back("download " + record.version.to_string() + " " + record.download_url);
            if (!row.download_ok) return fail("status 404");
            return std::string("MZ package bytes");
        };
        steps.download_cancelled = [this, row] {
            calls.push_back("cancelled?");
            // The flow asks this only after a failed download. Returning true makes it record the
            // check again instead of showing the download notice.
            return row.cancelled;
        };
        steps.page_lets_go = [this, row] {
            calls.push_back("ask the page");
            // Returning false (page_stays) makes the flow skip stop_server and install and record
            // the check again, as the last row expects.
            return !row.page_stays;
        };
        steps.stop_server = [this] { calls.push_back("stop_server"); };
        steps.install = [this, row](const UpdateRecord& record, std::string_view package) -> Result<void> {
            calls.push_back("install " + record.version.to_string() + " " + record.signature + " " + std::string(package));
            if (row.installed == Installed::Fails) return fail("ShellExecuteW failed with code 42");
            return {};
        };
        steps.restart = [this] { calls.push_back("restart"); };
        return steps;
    }

    // The log every step appends to; it is cleared before each row because all rows share this one
    // fixture.
    std::vector<std::string> calls;
};

// The expected prompt shows the notes from offered_record trimmed to "Faster start." after a blank
// line, with "Install and restart" as accept and "Later" as decline.
const std::string kPrompt =
    "info [Update available] Velmora 1.3.0 is available (you have 0.2.0).\n\nFaster start. "
    "{Install and restart|Later}";
const std::string kDownloadNotice =
    "warning [Update] The update could not be downloaded. Nothing was changed. You can try again later. {OK}";
const std::string kInstallNotice =
    "warning [Update] The update could not be installed. Nothing was changed. Velmora will open again. {OK}";
const std::string kDownload = "download 1.3.0 https://example.invalid/velmora-1.3.0.exe";
const std::string kInstall = "install 1.3.0 c2lnbmF0dXJl MZ package bytes";

TEST_F(Flow, Table) {
    // The rows pin down the ordering rules. "record" follows a successful check and comes before
    // the prompt, and a failed check records nothing. stop_server always precedes install, and
    // restart follows install whether the install fails or returns.
    const Row rows[] = {
        {"failed check: nothing recorded, nothing shown", Found::Failure, Answer::Install, true, Installed::Fails,
         {"check"}},
        {"no update: recorded, nothing shown", Found::Nothing, Answer::Install, true, Installed::Fails,
         {"check", "record"}},
        {"later: recorded before the prompt, nothing after", Found::Update, Answer::Later, true, Installed::Fails,
         {"check", "record", kPrompt}},
        {"prompt closed: as later", Found::Update, Answer::Closed, true, Installed::Fails,
         {"check", "record", kPrompt}},
        {"download fails: notice, the server keeps running", Found::Update, Answer::Install, false,
         Installed::Fails, {"check", "record", kPrompt, kDownload, "cancelled?", kDownloadNotice}},
        {"download cancelled: no notice, the check recorded again, the server keeps running", Found::Update,
         Answer::Install, false, Installed::Fails, {"check", "record", kPrompt, kDownload, "cancelled?", "record"},
         true},
        {"install fails: server stopped, notice, restart", Found::Update, Answer::Install, true, Installed::Fails,
         {"check", "record", kPrompt, kDownload, "ask the page", "stop_server", kInstall, kInstallNotice, "restart"}},
        {"install comes back without failure: restart", Found::Update, Answer::Install, true, Installed::Returns,
         {"check", "record", kPrompt, kDownload, "ask the page", "stop_server", kInstall, "restart"}},
        {"the page keeps the window: nothing stopped or installed, the check recorded again", Found::Update,
         Answer::Install, true, Installed::Returns, {"check", "record", kPrompt, kDownload, "ask the page", "record"},
         false, true},
    };
    for (const Row& row : rows) {
        calls.clear();
        // Fresh steps per row, so every lambda captures that row's answers.
        run_update_flow(steps_for(row));
        // Comparing whole vectors checks order and also that no extra step was called; the row
        // name tells which scenario failed.
        EXPECT_EQ(calls, row.calls) << row.name;
    }
}

// Notes made only of spaces, CR and LF, and notes that are absent, both give the short form with
// no blank-line separator.
TEST(UpdatePromptRequest, ShortFormWithoutNotes) {
    UpdateRecord record = offered_record();
    record.notes = " \r\n ";
    const MessageRequest prompt = update_prompt(record);
    EXPECT_EQ(prompt.text, "Velmora 1.3.0 is available (you have 0.2.0).");
    record.notes.reset();
    EXPECT_EQ(update_prompt(record).text, "Velmora 1.3.0 is available (you have 0.2.0).");
}

}  // namespace
}  // namespace velmora::updates
