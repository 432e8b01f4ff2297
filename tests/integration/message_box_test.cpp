// Real message boxes under Xvfb: the probe shows a box (from a worker thread
// unless said otherwise), the test answers it the way a user would and reads
// the answer the probe prints.
#include "gui_probe.h"

namespace {

using namespace std::chrono_literals;
using namespace vl_gui_test;

class MessageBox : public GuiProbeTest {
protected:
    void start(const std::string& thread, const std::string& box) { GuiProbeTest::start({VL_MESSAGE_BOX_PROBE, thread, box}); }

    static bool answer_is(const std::string& out, bool expected) {
        return out.starts_with(expected ? "answer=true " : "answer=false ");
    }
    static long ui_ticks(const std::string& out) {
        auto at = out.find("ui_ticks=");
        return at == std::string::npos ? -1 : std::stol(out.substr(at + 9));
    }

};

TEST_F(MessageBox, PromptEscapeDeclines) {
    start("worker", "prompt");
    const std::string box = find_box("Update available");
    ASSERT_FALSE(box.empty());
    // Shown without a parent window.
    EXPECT_EQ(run_output("xprop -id " + box + " WM_TRANSIENT_FOR"), "WM_TRANSIENT_FOR:  not found.");
    // The UI thread kept running its loop while the worker waited.
    std::this_thread::sleep_for(300ms);
    press(box, "Escape");
    const std::string out = finish();
    EXPECT_TRUE(answer_is(out, false)) << out;
    EXPECT_GT(ui_ticks(out), 0) << out;
}

TEST_F(MessageBox, PromptReturnChoosesInstallAndRestart) {
    start("worker", "prompt");
    const std::string box = find_box("Update available");
    ASSERT_FALSE(box.empty());
    press(box, "Return");
    const std::string out = finish();
    EXPECT_TRUE(answer_is(out, true)) << out;
}

TEST_F(MessageBox, PromptButtonsByMouse) {
    // "Later" on the left, "Install and restart" on the right.
    start("worker", "prompt");
    std::string box = find_box("Update available");
    ASSERT_FALSE(box.empty());
    click_bottom(box, 0.25);
    std::string out = finish();
    EXPECT_TRUE(answer_is(out, false)) << out;

    start("worker", "prompt");
    box = find_box("Update available");
    ASSERT_FALSE(box.empty());
    click_bottom(box, 0.75);
    out = finish();
    EXPECT_TRUE(answer_is(out, true)) << out;
}

TEST_F(MessageBox, PromptCloseButtonDeclines) {
    start("worker", "prompt");
    const std::string box = find_box("Update available");
    ASSERT_FALSE(box.empty());
    close_window(box);
    const std::string out = finish();
    EXPECT_TRUE(answer_is(out, false)) << out;
}

TEST_F(MessageBox, NoticeOkAndEscape) {
    start("worker", "notice");
    std::string box = find_box("Update");
    ASSERT_FALSE(box.empty());
    press(box, "Return");
    std::string out = finish();
    EXPECT_TRUE(answer_is(out, true)) << out;

    start("worker", "notice");
    box = find_box("Update");
    ASSERT_FALSE(box.empty());
    press(box, "Escape");
    out = finish();
    EXPECT_TRUE(answer_is(out, false)) << out;
}

TEST_F(MessageBox, OnTheUiThreadItself) {
    start("ui", "prompt");
    std::string box = find_box("Update available");
    ASSERT_FALSE(box.empty());
    press(box, "Return");
    std::string out = finish();
    EXPECT_TRUE(answer_is(out, true)) << out;

    start("ui", "prompt");
    box = find_box("Update available");
    ASSERT_FALSE(box.empty());
    press(box, "Escape");
    out = finish();
    EXPECT_TRUE(answer_is(out, false)) << out;
}

}  // namespace
