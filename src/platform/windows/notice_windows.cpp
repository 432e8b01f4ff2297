/*
 * Shows a notice bar as a hidden child window at the top of the parent, holding a read-only Edit
 * for the text, a close button and action buttons that are created on demand and never removed.
 * notice_proc hands every message after WM_NCCREATE to handle(), through the Notice pointer stored
 * in the window. show() pairs actions_[i] with action_buttons_[i], starts or stops the hide timer
 * and calls layout_changed_, so the owner calls place() to size the bar and its buttons. hide()
 * and dismiss() clear shown_, give focus back to the parent and trigger layout again. buttons(),
 * enter() and tab() let the owner's Tab handling move through the visible buttons.
 */
#include "platform/windows/notice_windows.h"

#include <utility>

#include "platform/windows/wide_text_windows.h"

namespace velmora::platform::windows {
namespace {

constexpr wchar_t kNoticeClass[] = L"VelmoraNotice";
constexpr UINT_PTR kHideTimer = 1;
constexpr UINT kShownMilliseconds = 8000;
constexpr int kCloseId = 2;
constexpr int kFirstActionId = 100;  // then one up for each further action

// Messages that arrive before WM_NCCREATE, or after the destructor has zeroed GWLP_USERDATA, go to
// DefWindowProcW instead of a Notice.
LRESULT CALLBACK notice_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    if (auto* notice = reinterpret_cast<Notice*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        return notice->handle(hwnd, message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Every notice shares the class, so when a second Notice registers it again,
// ERROR_CLASS_ALREADY_EXISTS still counts as success.
bool register_notice_class() {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = notice_proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.hbrBackground = GetSysColorBrush(COLOR_INFOBK);
    c.lpszClassName = kNoticeClass;
    return RegisterClassExW(&c) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The width `text` needs in `font`, plus room for a button's frame.
int button_width(HWND button, HFONT font) {
    // A label longer than 255 characters is cut to fit the buffer, so only the cut text is
    // measured.
    wchar_t text[256];
    const int n = GetWindowTextW(button, text, 256);
    SIZE size{};
    HDC dc = GetDC(button);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextExtentPoint32W(dc, text, n, &size);
    SelectObject(dc, old);
    ReleaseDC(button, dc);
    // The padding is one text height on each side: a label 60 pixels wide and 16 high gives 92.
    return size.cx + 2 * size.cy;
}

}  // namespace

// If the class or the bar cannot be made, bar_ stays null, and show, place, the keyboard methods
// and colors_changed all return early.
Notice::Notice(HWND parent, std::function<void()> layout_changed)
    : parent_(parent), layout_changed_(std::move(layout_changed)) {
    if (!register_notice_class()) return;
    const HINSTANCE module = GetModuleHandleW(nullptr);
    // Clipped against its siblings both ways: the web view's windows never
    // paint over the bar.
    bar_ = CreateWindowExW(WS_EX_CONTROLPARENT, kNoticeClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                           0, 0, parent, nullptr, module, this);
    // The bar is created without WS_VISIBLE. Passing this as the create parameter is what lets
    // notice_proc reach handle().
    if (!bar_) return;
    // The Edit and the buttons are children of the bar, so their WM_COMMAND and WM_CTLCOLORSTATIC
    // messages arrive in handle().
    text_ = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, 0, 0, 0, 0, bar_,
                            nullptr, module, nullptr);
    close_button_ = CreateWindowExW(0, L"Button", L"\u00D7", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                                    0, 0, bar_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCloseId)), module,
                                    nullptr);
    // The font is made before the first action button, so add_action_button can give it the font
    // at once. That button starts hidden, and show() adds more when needed.
    make_font();
    add_action_button();
}

// The control id is kFirstActionId plus the button's index, so the third button (index 2) gets
// 102, and handle() subtracts the base to find its action. The button is created hidden.
HWND Notice::add_action_button() {
    HWND button = CreateWindowExW(
        0, L"Button", L"", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, bar_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstActionId + static_cast<int>(action_buttons_.size()))),
        GetModuleHandleW(nullptr), nullptr);
    if (!button) return nullptr;
    if (font_) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    action_buttons_.push_back(button);
    return button;
}

// The message font at the DPI of the parent's monitor (Windows 10 1607 and
// later; the system DPI's before).
void Notice::make_font() {
    using DpiForWindowFn = UINT(WINAPI*)(HWND);
    using MetricsForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    // Both functions are looked up at run time. When either is missing, or GetDpiForWindow returns
    // 0, the system-wide metrics are used instead.
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto dpi_for_window =
        reinterpret_cast<DpiForWindowFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    const auto metrics_for_dpi = reinterpret_cast<MetricsForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SystemParametersInfoForDpi")));
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    const UINT dpi = dpi_for_window ? dpi_for_window(parent_) : 0;
    const bool got = dpi && metrics_for_dpi
                         ? metrics_for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)
                         : SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = got ? CreateFontIndirectW(&metrics.lfMessageFont) : nullptr;
    // If the font cannot be made, the previous one stays in use.
    if (!font) return;
    for (HWND child : {text_, close_button_})
        if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (HWND button : action_buttons_) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The old font is deleted only after every child has been given the new one.
    if (font_) DeleteObject(font_);
    font_ = font;
}

// layout_changed_ runs only while the bar is shown, because a hidden bar takes no room.
void Notice::dpi_changed() {
    make_font();
    if (shown_ && layout_changed_) layout_changed_();
}

// RDW_ALLCHILDREN also repaints the Edit, whose colours come from WM_CTLCOLORSTATIC.
void Notice::colors_changed() {
    if (bar_) RedrawWindow(bar_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
}

Notice::~Notice() {
    if (bar_) {
        // GWLP_USERDATA is cleared first, so the messages that DestroyWindow sends go to
        // DefWindowProcW rather than to this half-destroyed Notice, and layout_changed_ does not
        // run. The font is deleted only after the windows that use it are gone.
        SetWindowLongPtrW(bar_, GWLP_USERDATA, 0);
        DestroyWindow(bar_);
    }
    if (font_) DeleteObject(font_);
}

void Notice::show(const std::string& text, std::optional<NoticeAction> action) {
    std::vector<NoticeAction> actions;
    if (action) actions.push_back(std::move(*action));
    show(text, std::move(actions));
}

void Notice::show(const std::string& text, std::vector<NoticeAction> actions) {
    if (!bar_) return;
    actions_ = std::move(actions);
    // Buttons are created until there is one per action or a creation fails.
    while (action_buttons_.size() < actions_.size() && add_action_button()) {
    }
    // If a creation failed, the actions beyond the existing buttons are dropped, which keeps each
    // action paired with the button at its index. With 3 actions and only 2 buttons, the third
    // action is dropped.
    if (actions_.size() > action_buttons_.size()) actions_.resize(action_buttons_.size());
    // Text that is not valid UTF-8 is shown as empty.
    SetWindowTextW(text_, wide_from_utf8(text).value_or(L"").c_str());
    for (std::size_t i = 0; i < action_buttons_.size(); ++i) {
        SetWindowTextW(action_buttons_[i],
                       i < actions_.size() ? wide_from_utf8(actions_[i].label).value_or(L"").c_str() : L"");
        // SW_SHOWNA shows a button without activating it, so the focus stays where it was. Buttons
        // beyond the actions are hidden.
        ShowWindow(action_buttons_[i], i < actions_.size() ? SW_SHOWNA : SW_HIDE);
    }
    // A plain message goes away by itself; one that offers something waits
    // for the user.
    if (!actions_.empty()) KillTimer(bar_, kHideTimer);
    else SetTimer(bar_, kHideTimer, kShownMilliseconds, nullptr);
    shown_ = true;
    // HWND_TOP raises the bar above the parent's other children, and SWP_NOACTIVATE keeps the
    // focus where it is.
    SetWindowPos(bar_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Shown now, or shown with other buttons: the owner lays out again.
    if (layout_changed_) layout_changed_();
}

void Notice::dismiss() {
    // The actions are cleared before hiding, so the dropped actions never run.
    actions_.clear();
    hide();
}

void Notice::hide() {
    // Hiding an already hidden notice does nothing, so layout_changed_ does not run a second time.
    if (!bar_ || !shown_) return;
    shown_ = false;
    KillTimer(bar_, kHideTimer);
    // A button that goes with the bar gives the keyboard back to the window
    // (and so to the page).
    const HWND focused = GetFocus();
    // The focus moves to the parent only when it was inside the bar; a focus elsewhere, such as in
    // the page, is left alone.
    const bool had_focus = focused && (focused == bar_ || IsChild(bar_, focused));
    ShowWindow(bar_, SW_HIDE);
    if (had_focus) SetFocus(parent_);
    if (layout_changed_) layout_changed_();
}

std::vector<HWND> Notice::buttons() const {
    std::vector<HWND> visible;
    if (!bar_ || !shown_) return visible;
    // The order matches place(): the actions left to right, then the close button.
    for (HWND b : action_buttons_)
        if (IsWindowVisible(b)) visible.push_back(b);
    if (close_button_ && IsWindowVisible(close_button_)) visible.push_back(close_button_);
    return visible;
}

bool Notice::enter(bool forward) {
    const auto visible = buttons();
    if (visible.empty()) return false;
    // Forward gives the first action, or the close button when there is no action; backward always
    // gives the close button.
    SetFocus(forward ? visible.front() : visible.back());
    return true;
}

// With actions A and B and the close button C, Tab on A moves to B. Tab on C returns Leaves
// without moving the focus, so the owner takes the focus back to the page. Shift+Tab on A also
// returns Leaves.
Notice::Tab Notice::tab(HWND focused, bool forward) {
    const auto visible = buttons();
    for (std::size_t i = 0; i < visible.size(); ++i) {
        if (visible[i] != focused) continue;
        if (forward ? i + 1 >= visible.size() : i == 0) return Tab::Leaves;
        SetFocus(visible[forward ? i + 1 : i - 1]);
        return Tab::Moved;
    }
    return Tab::NotMine;
}

int Notice::line_height() const {
    TEXTMETRICW metrics{};
    HDC dc = GetDC(bar_);
    HGDIOBJ old = SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(bar_, dc);
    // If the metrics call fails, tmHeight stays 0 from the zero-initialisation, and 16 is used
    // instead.
    return metrics.tmHeight > 0 ? metrics.tmHeight : 16;
}

RECT Notice::place(const RECT& client) {
    if (!bar_ || !shown_) return client;
    const int line = line_height();
    // With a line of 16, the height is 40, the margin 8 and the buttons 24 high; the close button
    // is 24 square. In a client 400 wide it spans 368 to 392, and the actions then end at 360.
    const int height = line * 2 + line / 2;
    const int width = client.right - client.left;
    SetWindowPos(bar_, HWND_TOP, client.left, client.top, width, height, SWP_NOACTIVATE);
    const int margin = height / 5;
    const int button_height = height - 2 * margin;
    int right = width - margin;
    const int close_width = button_height;
    MoveWindow(close_button_, right - close_width, margin, close_width, button_height, TRUE);
    right -= close_width + margin;
    // The first action leftmost, as read.
    for (std::size_t i = actions_.size(); i-- > 0;) {
        // The loop runs i from size-1 down to 0 without unsigned underflow. Only the buttons that
        // have an action are placed; the hidden extras keep their old positions.
        const int action_width = button_width(action_buttons_[i], font_);
        MoveWindow(action_buttons_[i], right - action_width, margin, action_width, button_height, TRUE);
        right -= action_width + margin;
    }
    const int text_left = 2 * margin;
    // The text fills the space left of the first action and is centred vertically. When the
    // buttons use the whole width, the Edit gets a width of 0 rather than a negative one.
    MoveWindow(text_, text_left, (height - line) / 2, right > text_left ? right - text_left : 0, line, TRUE);
    RECT rest = client;
    rest.top += height;
    // A client shorter than the bar gives back an empty rectangle instead of an inverted one.
    if (rest.top > rest.bottom) rest.top = rest.bottom;
    return rest;
}

LRESULT Notice::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER:
            // Any other timer id is ignored but still returns 0.
            if (wparam == kHideTimer) hide();
            return 0;
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == kCloseId) {
                dismiss();
                return 0;
            }
            // LOWORD is unsigned and is compared against the base before subtracting. A click on a
            // hidden extra button, whose index is past actions_, falls through to DefWindowProcW.
            if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) >= kFirstActionId &&
                static_cast<std::size_t>(LOWORD(wparam) - kFirstActionId) < actions_.size()) {
                // The action may replace the notice or end the window: it
                // runs last, with nothing of this notice used after it.
                auto run = std::move(actions_[LOWORD(wparam) - kFirstActionId].run);
                dismiss();
                if (run) run();
                return 0;
            }
            break;
        // Read-only Edit controls ask for their colours through WM_CTLCOLORSTATIC, not
        // WM_CTLCOLOREDIT.
        case WM_CTLCOLORSTATIC:  // the read-only text
            SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_INFOTEXT));
            SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_INFOBK));
            // A system colour brush follows a change of the colours (a
            // contrast theme) by itself.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_INFOBK));
        case WM_NCDESTROY:
            // The parent went first: nothing of the bar is left to touch.
            bar_ = text_ = close_button_ = nullptr;
            action_buttons_.clear();
            shown_ = false;
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace velmora::platform::windows
