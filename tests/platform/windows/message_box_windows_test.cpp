// Message boxes driven from outside through the task dialog's own messages:
// title, text, buttons and the answer; closing the box answers "no".
#include <gtest/gtest.h>

#include "windows/wine_test_support.h"  // windows.h first

#include <commctrl.h>
#include "support/temp_folder.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using wine_test::Dialog;
using wine_test::find_dialog;
using wine_test::has_text;

class MessageBoxWindowsTest : public ::testing::Test {
protected:
    fs::path probe_ = wine_test::build_file("tests/platform/windows/message_box_probe.exe");
    testing_support::TempFolder dir_{"vl-mb-"};
    fs::path answer_ = dir_.path() / "answer.txt";

    // Shows the box, checks what it shows, acts on it and returns the answer.
    std::string run(const std::wstring& kind, const std::wstring& title, const std::wstring& text,
                    const std::vector<std::wstring>& buttons, const std::function<void(HWND)>& act) {
        std::wstring line = L"\"" + probe_.native() + L"\" \"" + answer_.native() + L"\" " + kind + L" \"" + title +
                            L"\" \"" + text + L"\"";
        for (const auto& b : buttons) line += L" \"" + b + L"\"";
        auto probe = wine_test::start(probe_, line);
        EXPECT_NE(probe.pid(), 0u);
        // The task dialog fills in its text and buttons after it shows:
        // wait for everything it should show before judging it.
        const std::vector<std::wstring> shown_buttons = buttons.empty() ? std::vector<std::wstring>{L"OK"} : buttons;
        auto complete = [&](const Dialog& d) {
            if (!d.hwnd || !has_text(d, text)) return false;
            for (const auto& b : shown_buttons)
                if (!has_text(d, b)) return false;
            return true;
        };
        Dialog d;
        EXPECT_TRUE(wine_test::wait_until(
            [&] {
                d = find_dialog(title);
                return complete(d);
            },
            20s));
        if (!d.hwnd) return "no dialog";
        for (const auto& b : shown_buttons) EXPECT_TRUE(has_text(d, b)) << wine_test::narrow(b);
        // Shown from a worker thread, it is owned by the program's window,
        // so that it stays in front of it.
        EXPECT_EQ(GetWindow(d.hwnd, GW_OWNER), FindWindowW(L"Velmora", L"message-box-probe"));
        EXPECT_NE(GetWindow(d.hwnd, GW_OWNER), nullptr);
        act(d.hwnd);
        EXPECT_EQ(probe.wait(20s), 0u);
        return wine_test::read_file(answer_);
    }
};

TEST_F(MessageBoxWindowsTest, TheAcceptingButtonAnswersYes) {
    EXPECT_EQ(run(L"info", L"Update available", L"Velmora 0.3.0 is available (you have 0.2.0).",
                  {L"Install and restart", L"Later"},
                  [](HWND d) { EXPECT_TRUE(wine_test::click_button(d, L"Install and restart")); }),
              "accepted");
}

TEST_F(MessageBoxWindowsTest, TheDecliningButtonAnswersNo) {
    EXPECT_EQ(run(L"info", L"Update available", L"Velmora 0.3.0 is available.", {L"Install and restart", L"Later"},
                  [](HWND d) { EXPECT_TRUE(wine_test::click_button(d, L"Later")); }),
              "declined");
}

TEST_F(MessageBoxWindowsTest, ClosingTheBoxAnswersNo) {
    EXPECT_EQ(run(L"info", L"Update available", L"Closing counts as later.", {L"Install and restart", L"Later"},
                  [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }),
              "declined");
}

TEST_F(MessageBoxWindowsTest, ANoticeHasOneOkButton) {
    EXPECT_EQ(run(L"warning", L"Update",
                  L"The update could not be downloaded. Nothing was changed. You can try again later.", {},
                  [](HWND d) { EXPECT_TRUE(wine_test::click_button(d, L"OK")); }),
              "accepted");
}

}  // namespace
}  // namespace velmora
