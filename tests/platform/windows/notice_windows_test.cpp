// The notice bar in a real Win32 window under Wine: what it shows, the room
// it takes from the page, and its two buttons pressed as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/notice_windows.h"

namespace velmora {
namespace {

using platform::windows::Notice;
using platform::NoticeAction;

std::wstring text_of(HWND hwnd) {
    wchar_t buf[1024];
    const int n = GetWindowTextW(hwnd, buf, 1024);
    return std::wstring(buf, n > 0 ? n : 0);
}

bool visible(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0; }

class NoticeWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"VelmoraNoticeTestParent";
        RegisterClassW(&c);
        parent_ = CreateWindowExW(0, c.lpszClassName, L"notice test", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                  nullptr, c.hInstance, nullptr);
        ASSERT_NE(parent_, nullptr);
        ShowWindow(parent_, SW_SHOWNOACTIVATE);
        GetClientRect(parent_, &client_);
        notice_ = std::make_unique<Notice>(parent_, [this] { ++layouts_; });
        bar_ = FindWindowExW(parent_, nullptr, L"VelmoraNotice", nullptr);
        ASSERT_NE(bar_, nullptr);
        text_ = FindWindowExW(bar_, nullptr, L"Edit", nullptr);
        ASSERT_NE(text_, nullptr);
    }
    void TearDown() override {
        notice_.reset();
        if (parent_) DestroyWindow(parent_);
    }

    // The bar's button showing `label`; null when there is none.
    HWND button(const std::wstring& label) const {
        for (HWND b = FindWindowExW(bar_, nullptr, L"Button", nullptr); b; b = FindWindowExW(bar_, b, L"Button", nullptr))
            if (text_of(b) == label) return b;
        return nullptr;
    }

    HWND parent_ = nullptr, bar_ = nullptr, text_ = nullptr;
    RECT client_{};
    std::unique_ptr<Notice> notice_;
    int layouts_ = 0;
};

TEST_F(NoticeWindowsTest, ShowsItsTextInABarThatTakesTheTopOfTheClientArea) {
    // Hidden: the page has the whole client area.
    RECT page = notice_->place(client_);
    EXPECT_TRUE(EqualRect(&page, &client_));
    EXPECT_FALSE(visible(bar_));

    notice_->show("r\xC3\xA9sum\xC3\xA9.pdf saved in C:\\Users\\ann\\Downloads");
    EXPECT_TRUE(notice_->shown());
    EXPECT_EQ(layouts_, 1);
    EXPECT_TRUE(visible(bar_));
    EXPECT_EQ(text_of(text_), L"r\u00e9sum\u00e9.pdf saved in C:\\Users\\ann\\Downloads");
    EXPECT_FALSE(visible(button(L"")));  // the action button, without a label yet

    page = notice_->place(client_);
    RECT bar{};
    GetWindowRect(bar_, &bar);
    MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&bar), 2);
    EXPECT_EQ(bar.top, 0);
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.right, client_.right);
    EXPECT_GT(bar.bottom, 0);
    // The page starts right below the bar and keeps the rest.
    EXPECT_EQ(page.top, bar.bottom);
    EXPECT_EQ(page.bottom, client_.bottom);
    EXPECT_EQ(page.left, 0);
    EXPECT_EQ(page.right, client_.right);

    // The close button hides it; the page gets its room back.
    HWND close = button(L"\u00D7");
    ASSERT_NE(close, nullptr);
    SendMessageW(close, BM_CLICK, 0, 0);
    EXPECT_FALSE(notice_->shown());
    EXPECT_FALSE(visible(bar_));
    EXPECT_EQ(layouts_, 2);
    page = notice_->place(client_);
    EXPECT_TRUE(EqualRect(&page, &client_));
}

TEST_F(NoticeWindowsTest, TheActionRunsOnceWhenPressedAndNeverWhenClosed) {
    int started = 0;
    notice_->show("The server stopped.", NoticeAction{"Start again", [&] { ++started; }});
    HWND action = button(L"Start again");
    ASSERT_NE(action, nullptr);
    notice_->place(client_);
    EXPECT_TRUE(visible(action));
    SendMessageW(action, BM_CLICK, 0, 0);
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(notice_->shown());
    SendMessageW(action, BM_CLICK, 0, 0);  // a second press on the hidden bar does nothing
    EXPECT_EQ(started, 1);

    // Closed instead: the action is dropped.
    notice_->show("The server stopped.", NoticeAction{"Start again", [&] { ++started; }});
    SendMessageW(button(L"\u00D7"), BM_CLICK, 0, 0);
    EXPECT_FALSE(notice_->shown());
    EXPECT_EQ(started, 1);

    // A later text-only notice shows no stale action.
    notice_->show("The server stopped.", NoticeAction{"Start again", [&] { ++started; }});
    notice_->show("report.csv saved in C:\\Downloads");
    EXPECT_FALSE(visible(action));
    EXPECT_EQ(text_of(text_), L"report.csv saved in C:\\Downloads");
    SendMessageW(action, BM_CLICK, 0, 0);
    EXPECT_EQ(started, 1);
}

// Two actions: one button each, in order from left to right; the one pressed
// runs, the other is dropped; a later notice with one action hides the
// second button.
TEST_F(NoticeWindowsTest, OfSeveralActionsThePressedOneRunsOnce) {
    std::vector<std::string> ran;
    notice_->show("The server stopped.",
                  std::vector<NoticeAction>{NoticeAction{"Start again", [&] { ran.push_back("start"); }},
                                            NoticeAction{"Show logs", [&] { ran.push_back("logs"); }}});
    notice_->place(client_);
    HWND start = button(L"Start again"), logs = button(L"Show logs");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(logs, nullptr);
    EXPECT_TRUE(visible(start));
    EXPECT_TRUE(visible(logs));
    RECT start_rect{}, logs_rect{}, close_rect{};
    GetWindowRect(start, &start_rect);
    GetWindowRect(logs, &logs_rect);
    GetWindowRect(button(L"\u00D7"), &close_rect);
    EXPECT_LT(start_rect.right, logs_rect.left);
    EXPECT_LT(logs_rect.right, close_rect.left);
    SendMessageW(logs, BM_CLICK, 0, 0);
    EXPECT_FALSE(notice_->shown());
    SendMessageW(start, BM_CLICK, 0, 0);
    SendMessageW(logs, BM_CLICK, 0, 0);
    EXPECT_EQ(ran, std::vector<std::string>{"logs"});

    notice_->show("The logs are in C:\\data", NoticeAction{"Show logs", [&] { ran.push_back("logs again"); }});
    notice_->place(client_);
    HWND only = button(L"Show logs");
    ASSERT_NE(only, nullptr);
    EXPECT_TRUE(visible(only));
    EXPECT_EQ(button(L"Start again"), nullptr);
    int visible_actions = 0;
    for (HWND b = FindWindowExW(bar_, nullptr, L"Button", nullptr); b; b = FindWindowExW(bar_, b, L"Button", nullptr))
        if (visible(b) && text_of(b) != L"\u00D7") ++visible_actions;
    EXPECT_EQ(visible_actions, 1);
    SendMessageW(only, BM_CLICK, 0, 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"logs", "logs again"}));
}

// The action may destroy the window it lives in (ending the program, say).
TEST_F(NoticeWindowsTest, AnActionMayDestroyTheWindow) {
    notice_->show("The server stopped.", NoticeAction{"Quit", [this] {
                                                          notice_.reset();
                                                          DestroyWindow(std::exchange(parent_, nullptr));
                                                      }});
    notice_->place(client_);
    HWND quit = button(L"Quit");
    ASSERT_NE(quit, nullptr);
    SendMessageW(quit, BM_CLICK, 0, 0);
    EXPECT_EQ(parent_, nullptr);
    EXPECT_FALSE(notice_);
}

}  // namespace
}  // namespace velmora
