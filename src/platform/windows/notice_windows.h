// A small, non-modal notice at the top of a window's client area (for
// example "report.csv saved in C:\Users\ann\Downloads", or "The server
// stopped." with a "Start again" button): a bar across the top, above the
// web view, with the text, a button for each action and a close button.
// It never takes the focus by itself and never blocks the window; Tab
// moves between the page and the bar's buttons.
//
// The bar takes room from the page instead of floating over it: a child
// window over WebView2's own child windows is not reliably painted on top,
// so the owner lays out its client area with place() and gives the web view
// what is left.
//
// A notice without an action hides itself after a few seconds; one with
// actions stays until the user presses one of them or closes it. Its window
// class is "VelmoraNotice"; the text is the window text of its "Edit" child
// (read-only, so that a path can be selected and copied).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/notice_action.h"

namespace velmora::platform::windows {

class Notice {
public:
    // UI thread. A hidden notice in `parent`'s client area. `layout_changed`
    // runs on the UI thread whenever the notice appears or disappears, so
    // that the owner calls place() again and resizes its web view.
    Notice(HWND parent, std::function<void()> layout_changed);
    ~Notice();
    Notice(const Notice&) = delete;
    Notice& operator=(const Notice&) = delete;

    // Shows `text` (UTF-8), replacing whatever the notice showed, its actions
    // included: one button each, in order; pressing one hides the notice and
    // runs that action, the others are dropped.
    void show(const std::string& text, std::optional<NoticeAction> action = std::nullopt);
    void show(const std::string& text, std::vector<NoticeAction> actions);
    // Hides the notice; its actions are dropped without running.
    void dismiss();
    bool shown() const { return shown_; }

    // Puts the notice at the top of `client` (the parent's client area) and
    // returns the part below it, which is all of `client` while hidden.
    RECT place(const RECT& client);

    // Tab (`forward`) or Shift+Tab left the page: the bar's first (last)
    // button takes the focus. False while the bar is hidden.
    bool enter(bool forward);
    // Tab pressed on `focused`: NotMine when that is no button of the bar,
    // Moved when the focus went to the bar's other button, Leaves when it
    // goes past the bar's last (first) button, back to the page.
    enum class Tab { NotMine, Moved, Leaves };
    Tab tab(HWND focused, bool forward);

    // The window moved to a monitor with another DPI (WM_DPICHANGED): the
    // font follows it. The system colours changed (a contrast theme): the
    // bar is painted again in the new ones. The owner lays out afterwards.
    void dpi_changed();
    void colors_changed();

    // Used by the notice's window procedure.
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    void hide();
    HWND add_action_button();  // null when it cannot be made
    int line_height() const;  // of the notice's font, in pixels
    std::vector<HWND> buttons() const;  // the visible ones, in Tab order

    HWND parent_ = nullptr;
    HWND bar_ = nullptr;
    HWND text_ = nullptr;
    std::vector<HWND> action_buttons_;  // as many as the most actions shown
    HWND close_button_ = nullptr;
    void make_font();

    HFONT font_ = nullptr;
    std::function<void()> layout_changed_;
    std::vector<NoticeAction> actions_;
    bool shown_ = false;
};

}  // namespace velmora::platform::windows
