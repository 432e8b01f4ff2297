// Message boxes as modal task dialogs, owned by the main window while it is
// shown (an unowned box falls behind it after one click there).
#include "platform/message_box.h"

#include <windows.h>
#include <commctrl.h>

#include <future>
#include <memory>

#include "platform/windows/app_windows.h"
#include "platform/windows/message_box_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {
namespace {

constexpr int kAcceptButton = 100;
constexpr int kDeclineButton = 101;

bool run_task_dialog(MessageKind kind, const std::string& title, const std::string& text,
                     const std::optional<MessageButtons>& buttons, HWND owner = nullptr) {
    const std::wstring wide_title = windows::wide_from_utf8(title).value_or(L"");
    const std::wstring wide_text = windows::wide_from_utf8(text).value_or(L"");
    std::wstring accept, decline;
    TASKDIALOG_BUTTON custom[2];

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.hInstance = GetModuleHandleW(nullptr);
    // Closing the box (its close button, Alt+F4, Esc) is allowed and counts
    // as declining.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = wide_title.c_str();
    config.pszMainIcon = kind == MessageKind::Warning ? TD_WARNING_ICON : TD_INFORMATION_ICON;
    config.pszContent = wide_text.c_str();
    if (buttons) {
        accept = windows::wide_from_utf8(buttons->accept).value_or(L"OK");
        decline = windows::wide_from_utf8(buttons->decline).value_or(L"Cancel");
        custom[0] = {kAcceptButton, accept.c_str()};
        custom[1] = {kDeclineButton, decline.c_str()};
        config.pButtons = custom;
        config.cButtons = 2;
        config.nDefaultButton = kAcceptButton;
    } else {
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.nDefaultButton = IDOK;
    }
    int pressed = 0;
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return false;
    return buttons ? pressed == kAcceptButton : pressed == IDOK;
}

}  // namespace

namespace windows {
bool show_task_dialog(MessageKind kind, const std::string& title, const std::string& text,
                      const std::optional<MessageButtons>& buttons, HWND owner) {
    return run_task_dialog(kind, title, text, buttons, owner);
}
}  // namespace windows

bool show_message_box(const AppHandle& app, MessageKind kind, const std::string& title, const std::string& text,
                      const std::optional<MessageButtons>& buttons) {
    // On the UI thread the dialog runs its own nested loop; the windows of
    // the program keep being served by it.
    if (windows::on_ui_thread(app))
        return run_task_dialog(kind, title, text, buttons, windows::visible_main_window());

    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> result = answered->get_future();
    app.post_to_ui([answered, kind, title, text, buttons] {
        answered->set_value(run_task_dialog(kind, title, text, buttons, windows::visible_main_window()));
    });
    try {
        return result.get();
    } catch (const std::future_error&) {
        return false;  // the program ended before the box could be shown
    }
}

}  // namespace velmora::platform
