// Win32 backend of the application layer: the message loop on the main
// thread, a message-only window through which any thread posts work to it,
// and the main window around the web view, behind the portable core's hooks.
#include <windows.h>
#include <objbase.h>

#include <cwchar>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/external_link.h"
#include "platform/app.h"
#include "platform/app_backend.h"
#include "platform/browser_launch.h"
#include "platform/paths.h"
#include "platform/windows/app_windows.h"
#include "platform/windows/command_line_windows.h"
#include "platform/windows/installer_hook_windows.h"
#include "platform/windows/message_box_windows.h"
#include "platform/windows/notice_windows.h"
#include "platform/windows/web_view_windows.h"
#include "platform/windows/wide_text_windows.h"
#include "platform/windows/window_state_windows.h"

namespace velmora::platform {

struct NativeWindow {
    std::string label;
    HWND hwnd = nullptr;
    int min_width = 0, min_height = 0;  // logical pixels
    std::unique_ptr<windows::WebView> view;
    // The bar at the top of the client area (downloads, ...); the web view
    // gets the rest.
    std::unique_ptr<windows::Notice> notice;
    std::shared_ptr<windows::PermissionPrompts> permissions;
    std::shared_ptr<AppEvents> events;  // kept alive while the window lives
    std::unique_ptr<windows::WindowStateKeeper> keeper;  // null: the place is not kept
    bool open_maximized = false;  // at the first show
    bool shown = false;
};

namespace {

constexpr wchar_t kDispatcherClass[] = L"VelmoraDispatch";
constexpr wchar_t kMainClass[] = L"Velmora";
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kPageLetGo = WM_APP + 2;  // to the main window: it may close now
constexpr int kIconResource = 32512;

DWORD g_ui_thread = 0;  // the thread that built the app and runs its loop
class Dispatcher;
Dispatcher* g_dispatcher = nullptr;  // the running app's, for run_on_ui_thread

// Work posted to the UI thread, run by the message-only window.
class Dispatcher {
public:
    void post(std::function<void()> fn) {
        HWND hwnd;
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(fn));
            hwnd = hwnd_;
        }
        // Before the window exists the work waits; it runs once the loop
        // has a window to receive it.
        if (hwnd) PostMessageW(hwnd, kRunPosted, 0, 0);
    }

    void run_posted() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return;
                fn = std::move(posted_.front());
                posted_.pop_front();
            }
            fn();
        }
    }

    bool create() {
        HWND hwnd = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        if (!hwnd) return false;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        {
            std::lock_guard lock(mutex_);
            hwnd_ = hwnd;
        }
        PostMessageW(hwnd, kRunPosted, 0, 0);  // whatever was posted before
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    HWND hwnd_ = nullptr;
};

LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunPosted) {
        if (auto* d = reinterpret_cast<Dispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) d->run_posted();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- DPI -------------------------------------------------------------------

// The manifest carries no DPI setting: ask for per-monitor awareness through
// whichever call this system has, newest first; none is fine too.
void become_dpi_aware() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    if (auto set_context = reinterpret_cast<SetContextFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then V1.
        if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) ||
            set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3))))
            return;
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using SetAwarenessFn = HRESULT(WINAPI*)(int);
        if (auto set_awareness = reinterpret_cast<SetAwarenessFn>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness"))))
            if (SUCCEEDED(set_awareness(2)))  // PROCESS_PER_MONITOR_DPI_AWARE
                return;
    }
    using SetAwareFn = BOOL(WINAPI*)();
    if (auto set_aware = reinterpret_cast<SetAwareFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware"))))
        set_aware();
}

UINT window_dpi(HWND hwnd) {
    using GetDpiFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi)
        if (UINT dpi = get_dpi(hwnd)) return dpi;
    HDC dc = GetDC(hwnd);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(hwnd, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The outer size of a window of these styles whose client area is `width` x
// `height` logical pixels at `dpi`.
SIZE outer_size_for(DWORD style, DWORD ex_style, int width, int height, UINT dpi) {
    RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust_for_dpi = reinterpret_cast<AdjustForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (!adjust_for_dpi || !adjust_for_dpi(&r, style, FALSE, ex_style, dpi)) AdjustWindowRectEx(&r, style, FALSE, ex_style);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

SIZE outer_size(HWND hwnd, int width, int height, UINT dpi) {
    return outer_size_for(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                          static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), width, height, dpi);
}

// ---- the main window ---------------------------------------------------------

void resize_view(NativeWindow& w) {
    RECT client{};
    GetClientRect(w.hwnd, &client);
    const RECT page = w.notice ? w.notice->place(client) : client;
    if (w.view) w.view->resize(page);
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* w = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_GETMINMAXINFO:
            if (w && w->min_width > 0) {
                const SIZE min = outer_size(hwnd, w->min_width, w->min_height, window_dpi(hwnd));
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = min.cx;
                info->ptMinTrackSize.y = min.cy;
                return 0;
            }
            break;
        case WM_SYSCOLORCHANGE:
            // Only top-level windows hear of it: the bar is told.
            if (w && w->notice) w->notice->colors_changed();
            break;
        case WM_DPICHANGED: {
            if (w && w->notice) w->notice->dpi_changed();
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_TIMER:
            if (wparam == windows::WindowStateKeeper::kTimerId && w && w->keeper) {
                w->keeper->keep_now();
                return 0;
            }
            break;
        case WM_SIZE:
            if (w && w->keeper) w->keeper->changed();
            if (w && w->view) {
                w->view->set_visible(wparam != SIZE_MINIMIZED);
                if (wparam != SIZE_MINIMIZED) resize_view(*w);
            }
            return 0;
        case WM_SETFOCUS:
            // The frame itself has nothing to type into: on to the page.
            if (w && w->view) w->view->focus();
            return 0;
        case WM_MOVE:
            // DefWindowProc sends this for every WM_WINDOWPOSCHANGED that
            // moved the window: the engine's pop-ups follow, and the new
            // place is kept.
            if (w && w->view) w->view->parent_moved();
            if (w && w->keeper) w->keeper->changed();
            return 0;
        case WM_ACTIVATE:
            // The page gets the keyboard back (Alt+Tab, the taskbar);
            // DefWindowProc would give it to the frame, where typing goes
            // nowhere. Before the engine is up the frame takes it as usual.
            if (w && w->view && LOWORD(wparam) != WA_INACTIVE && !IsIconic(hwnd) && w->view->focus()) return 0;
            break;
        case WM_QUERYENDSESSION:
            // Never vetoed; the reason tells the user why the end waits a
            // moment while the server saves and stops (WM_ENDSESSION).
            ShutdownBlockReasonCreate(hwnd, L"Velmora is letting its server save and stop.");
            return TRUE;
        case WM_ENDSESSION:
            // The session ends and the process with it once this returns:
            // the exit handling (asking the server to stop, then ending its
            // tree) runs now, while the reason above holds the end.
            if (wparam && w) w->events->session_ending();
            ShutdownBlockReasonDestroy(hwnd);
            return 0;
        case WM_CLOSE:
            // A user's close asks the page first; the window goes once it
            // lets go (posted: the answer comes inside the engine's event).
            if (w && w->view) {
                w->view->ask_to_leave([hwnd] { PostMessageW(hwnd, kPageLetGo, 0, 0); });
                return 0;
            }
            DestroyWindow(hwnd);
            return 0;
        case kPageLetGo:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            if (w) {
                if (w->keeper) w->keeper->keep_now();
                w->keeper.reset();
                w->view.reset();
                w->notice.reset();
                w->permissions.reset();
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                const std::shared_ptr<AppEvents> events = std::move(w->events);
                const std::string label = w->label;
                delete w;
                events->window_destroyed(label);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Tab on a button of a window's notice bar: on to its other button, or back
// into the page past the last one. True when the key was used.
bool tab_in_notice(HWND focused) {
    HWND top = GetAncestor(focused, GA_ROOT);
    wchar_t cls[16];
    if (!top || !GetClassNameW(top, cls, 16) || std::wcscmp(cls, kMainClass) != 0) return false;
    auto* w = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(top, GWLP_USERDATA));
    if (!w || !w->notice) return false;
    const bool forward = GetKeyState(VK_SHIFT) >= 0;
    switch (w->notice->tab(focused, forward)) {
        case windows::Notice::Tab::NotMine: return false;
        case windows::Notice::Tab::Moved: return true;
        case windows::Notice::Tab::Leaves:
            if (!w->view || !w->view->focus(forward ? windows::FocusFrom::Next : windows::FocusFrom::Previous))
                SetFocus(focused);
            return true;
    }
    return false;
}

bool register_classes() {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW dispatcher{};
    dispatcher.cbSize = sizeof dispatcher;
    dispatcher.lpfnWndProc = dispatcher_proc;
    dispatcher.hInstance = module;
    dispatcher.lpszClassName = kDispatcherClass;
    if (!RegisterClassExW(&dispatcher) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.style = CS_HREDRAW | CS_VREDRAW;
    main.lpfnWndProc = main_window_proc;
    main.hInstance = module;
    // The executable's icon at the system's icon size (32 when it reports
    // none); no icon when the resource is missing.
    int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    if (cx <= 0) cx = 32;
    if (cy <= 0) cy = 32;
    main.hIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, cx, cy, 0));
    main.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    main.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    main.hbrBackground = CreateSolidBrush(RGB(0x12, 0x16, 0x30));  // the start page's navy
    main.lpszClassName = kMainClass;
    return RegisterClassExW(&main) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// How long the browser processes of the closed web views get to end.
constexpr ULONGLONG kBrowserExitWaitMs = 3000;

// The web views are closed and their browser processes given a bounded
// time to end before the installer replaces the program: the program it
// starts again would otherwise find the profile still in use.
void close_web_views_for_installer() {
    const ULONGLONG deadline = GetTickCount64() + kBrowserExitWaitMs;
    struct Shared {
        std::mutex mutex;
        std::vector<DWORD> browsers;
    };
    auto shared = std::make_shared<Shared>();
    if (!windows::run_on_ui_thread(
            [shared] {
                auto closed = windows::close_web_views();
                std::lock_guard lock(shared->mutex);
                shared->browsers = std::move(closed);
            },
            deadline))
        return;
    std::vector<DWORD> browsers;
    {
        std::lock_guard lock(shared->mutex);
        browsers = shared->browsers;
    }
    for (DWORD pid : browsers) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (!process) continue;  // already gone
        const ULONGLONG now = GetTickCount64();
        WaitForSingleObject(process, deadline > now ? static_cast<DWORD>(deadline - now) : 0);
        CloseHandle(process);
    }
}

class WindowsBackend final : public AppBackend {
public:
    explicit WindowsBackend(AppSetup setup) : setup_(std::move(setup)) {}

    Result<void> start_toolkit() override {
        // The web view's objects live in a single-threaded apartment on this
        // thread; the process ends without CoUninitialize.
        if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
            return fail("could not initialise COM: " + std::to_string(hr));
        if (!register_classes()) return fail("could not register the window classes: " + std::to_string(GetLastError()));
        if (!dispatcher_.create()) return fail("could not create the dispatch window: " + std::to_string(GetLastError()));
        g_dispatcher = &dispatcher_;
        windows::set_before_installer(close_web_views_for_installer);
        return {};
    }

    Result<NativeWindow*> create_window(const WindowSpec& spec, std::shared_ptr<AppEvents> events) override {
        const auto title = windows::wide_from_utf8(spec.title);
        if (!title) return fail("the window title is not valid UTF-8");
        auto* w = new NativeWindow;
        w->label = spec.label;
        w->min_width = spec.min_width;
        w->min_height = spec.min_height;
        w->events = std::move(events);
        // The kept place, or the first size at the primary monitor's DPI
        // shrunk to its work area (the rule of common/window_state.h, on
        // outer sizes in physical pixels).
        const UINT system_dpi = window_dpi(nullptr);
        const SIZE first_outer = outer_size_for(WS_OVERLAPPEDWINDOW, 0, spec.width, spec.height, system_dpi);
        const SIZE min_outer = outer_size_for(WS_OVERLAPPEDWINDOW, 0, spec.min_width, spec.min_height, system_dpi);
        const windows::Opening opening = windows::opening_placement(spec.state_file, first_outer, min_outer);
        const WindowRect& at = opening.placement.rect;
        HWND hwnd = CreateWindowExW(0, kMainClass, title->c_str(), WS_OVERLAPPEDWINDOW, at.x, at.y, at.width, at.height,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), w);
        if (!hwnd) {
            delete w;
            return fail("could not create the window: " + std::to_string(GetLastError()));
        }
        w->hwnd = hwnd;
        w->open_maximized = opening.placement.maximized;
        // A first size for a monitor whose DPI differs from the system's:
        // the inner size in logical pixels at that monitor's DPI, still
        // within its work area.
        if (const UINT dpi = window_dpi(hwnd); dpi != system_dpi && !opening.placement.kept) {
            const SIZE outer = outer_size(hwnd, spec.width, spec.height, dpi);
            const SIZE least = outer_size(hwnd, spec.min_width, spec.min_height, dpi);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
                const RECT& wa = monitor.rcWork;
                const FirstPlacement p = first_window_placement(
                    WindowRect{wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top}, outer.cx, outer.cy, least.cx, least.cy);
                SetWindowPos(hwnd, nullptr, p.rect.x, p.rect.y, p.rect.width, p.rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
        if (!spec.state_file.empty()) {
            RECT opened{};
            GetWindowRect(hwnd, &opened);
            w->keeper = std::make_unique<windows::WindowStateKeeper>(
                hwnd, spec.state_file,
                WindowState{WindowRect{opened.left, opened.top, opened.right - opened.left, opened.bottom - opened.top},
                            opening.placement.maximized},
                opening.kept);
        }

        w->notice = std::make_unique<windows::Notice>(hwnd, [w] { resize_view(*w); });

        windows::WebViewEvents view_events;
        view_events.navigation_starting = [guard = spec.navigation_guard](const std::string& url) {
            return guard && guard(url);
        };
        view_events.frame_navigation_starting =
            [guard = spec.frame_navigation_guard ? spec.frame_navigation_guard : spec.navigation_guard](
                const std::string& url) { return guard && guard(url); };
        view_events.load_finished = [events = w->events, label = spec.label] { events->page_loaded(label); };
        // A page of the server loads in the window itself, as a navigation
        // the guard judges; an outside link the user clicked goes to the
        // default browser. Both from the loop rather than inside the
        // engine's event.
        view_events.new_window_requested = [this, hwnd, opens_in_window = spec.opens_in_window](
                                               const std::string& requested, bool user_initiated) {
            if (opens_in_window && opens_in_window(requested)) {
                dispatcher_.post([hwnd, requested] {
                    if (auto* w = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); w && w->view)
                        w->view->navigate(requested);
                });
                return;
            }
            auto url = browser_url_for_new_window(requested, user_initiated);
            if (!url) return;
            dispatcher_.post([hwnd, url = *url] {
                auto opened = open_in_browser(url);
                if (opened) return;
                if (auto* w = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); w && w->notice)
                    w->notice->show("Could not open " + url + " in the web browser: " + opened.message());
            });
        };
        // Without an engine the window cannot show anything, not even why
        // the server failed: the user is told, then the program ends through
        // the normal exit handling (the server is stopped). Posted: the
        // engine's callbacks must not run a nested loop. The box is owned by
        // the window, so that it stays in front of it even when the window
        // is shown after the box (an unowned box came up behind the blank
        // window).
        view_events.engine_failed = [this, events = w->events, hwnd](const std::string& message) {
            dispatcher_.post([events, message, hwnd] {
                windows::show_task_dialog(MessageKind::Warning, "Velmora", message, std::nullopt,
                                          IsWindow(hwnd) ? hwnd : nullptr);
                events->end_requested();
            });
        };
        w->permissions = std::make_shared<windows::PermissionPrompts>(
            hwnd, spec.permission_prompt_origin, [this](std::function<void()> fn) { dispatcher_.post(std::move(fn)); });
        view_events.permission_requested = [weak = std::weak_ptr<windows::PermissionPrompts>(w->permissions)](
                                               const std::string& page, const windows::PermissionKind& kind,
                                               std::function<void(bool)> answer) {
            if (auto prompts = weak.lock()) prompts->request(page, kind, std::move(answer));
            else answer(false);
        };
        view_events.notice = [w](const std::string& text) {
            if (w->notice) w->notice->show(text);
        };
        view_events.focus_leaving = [w](bool forward) { return w->notice && w->notice->enter(forward); };
        windows::WebViewSetup view_setup;
        view_setup.find_asset = setup_.find_asset;
        view_setup.user_data_folder = spec.web_data.storage_folder;
        view_setup.zoom_file = spec.web_data.zoom_file;
        view_setup.developer_tools = spec.developer_tools;
        w->view = windows::create_web_view(hwnd, view_setup, std::move(view_events));
        if (w->view) resize_view(*w);
        return w;
    }

    void load(NativeWindow& w, const std::string& url) override {
        if (w.view) w.view->navigate(url);
    }

    // Without a web view a script goes nowhere, as for a window without a page.
    void run_script(NativeWindow& w, const std::string& script) override {
        if (w.view) w.view->run_script(script);
    }

    void show_notice(NativeWindow& w, const std::string& text, std::vector<NoticeAction> actions) override {
        if (w.notice) w.notice->show(text, std::move(actions));
    }

    void set_cookie(NativeWindow& w, const SessionCookie& cookie, std::function<void(Result<void>)> done) override {
        if (!w.view) return done(fail("the window has no web view"));
        w.view->change_cookie(cookie, false, std::move(done));
    }
    void delete_cookie(NativeWindow& w, const SessionCookie& cookie, std::function<void(Result<void>)> done) override {
        if (!w.view) return done(fail("the window has no web view"));
        w.view->change_cookie(cookie, true, std::move(done));
    }

    // A maximised window stays maximised; only a minimised one is restored
    // (to the state it had before).
    void show(NativeWindow& w) override {
        // The first show puts the window in its kept state at once, so it
        // never appears at its normal size first.
        if (!w.shown) {
            w.shown = true;
            ShowWindow(w.hwnd, w.open_maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
        } else {
            ShowWindow(w.hwnd, IsIconic(w.hwnd) ? SW_RESTORE : SW_SHOW);
        }
        UpdateWindow(w.hwnd);
    }
    void unminimize(NativeWindow& w) override {
        if (IsIconic(w.hwnd)) ShowWindow(w.hwnd, SW_RESTORE);
    }
    void focus(NativeWindow& w) override {
        // Allowed because the second start called AllowSetForegroundWindow.
        // SetForegroundWindow raises it too; BringWindowToTop would add
        // nothing here, and under Wine it takes a maximised window out of
        // that state.
        SetForegroundWindow(w.hwnd);
        // Typing goes to the page at once; before the engine is up the
        // frame holds the focus.
        if (!w.view || !w.view->focus()) SetFocus(w.hwnd);
    }
    void hide(NativeWindow& w) override {
        if (w.keeper) w.keeper->keep_now();
        ShowWindow(w.hwnd, SW_HIDE);
    }
    void ask_page_to_leave(NativeWindow& w, std::function<void()> then) override {
        if (!w.view) {
            then();
            return;
        }
        // From the loop, never inside the engine's event that answers.
        w.view->ask_to_leave([this, then = std::move(then)] { dispatcher_.post(then); });
    }

    void run_loop() override {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && tab_in_notice(msg.hwnd)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    void quit_loop() override { PostQuitMessage(0); }

    void drain_pending() override { dispatcher_.run_posted(); }

    // Messages other processes send (a hand-off's WM_COPYDATA, the session's
    // end) are delivered while this thread looks at its queue for sent
    // messages only; posted work and input wait.
    void wait_answering(std::chrono::milliseconds limit) override {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
        for (;;) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            const ULONGLONG now = GetTickCount64();
            if (now >= end) return;
            MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_SENDMESSAGE, 0);
        }
    }

    void post_to_ui(std::function<void()> fn) override { dispatcher_.post(std::move(fn)); }

    // Posted messages run in order, so both kinds of deferral queue behind
    // what is already posted.
    void defer(Defer, std::function<void()> fn) override { dispatcher_.post(std::move(fn)); }

    void exec_again() override {
        auto exe = executable_path();
        if (!exe) return;
        // The same executable with the same command line as this start,
        // less the arguments left out of restarts (a link already opened).
        std::wstring line = restart_arguments_differ() ? windows::command_line_of(native_restart_arguments())
                                                       : std::wstring(GetCommandLineW());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        ExitProcess(0);
    }

private:
    AppSetup setup_;
    Dispatcher dispatcher_;
};

}  // namespace

namespace windows {
bool on_ui_thread(const AppHandle&) { return GetCurrentThreadId() == g_ui_thread; }

namespace {
BOOL CALLBACK find_visible_main_window(HWND hwnd, LPARAM found) {
    wchar_t cls[16];
    if (!IsWindowVisible(hwnd) || !GetClassNameW(hwnd, cls, 16) || std::wcscmp(cls, kMainClass) != 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
}
}  // namespace

HWND visible_main_window() {
    HWND found = nullptr;
    EnumThreadWindows(g_ui_thread, find_visible_main_window, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool run_on_ui_thread(std::function<void()> fn, unsigned long long deadline) {
    if (GetCurrentThreadId() == g_ui_thread) {
        fn();
        return true;
    }
    if (!g_dispatcher) return false;
    // Manual-reset, shared with the posted work, which may run after this
    // call gave up on it.
    std::shared_ptr<void> done(CreateEventW(nullptr, TRUE, FALSE, nullptr), [](void* h) {
        if (h) CloseHandle(h);
    });
    if (!done) return false;
    g_dispatcher->post([fn = std::move(fn), done] {
        fn();
        SetEvent(done.get());
    });
    const ULONGLONG now = GetTickCount64();
    const DWORD wait = deadline > now ? static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0xFFFFFFFEull)) : 0;
    return WaitForSingleObject(done.get(), wait) == WAIT_OBJECT_0;
}
}  // namespace windows

Result<AppHandle> build_app(const AppSetup& setup) {
    // Before any window of the process exists (the hand-off window included).
    become_dpi_aware();
    // One identity for the taskbar, the Start-menu shortcut and WebView2
    // (shell32, Windows 7 and later: looked up, as Wine may lack it).
    using SetIdFn = HRESULT(WINAPI*)(PCWSTR);
    if (HMODULE shell32 = LoadLibraryW(L"shell32.dll"))
        if (auto set_id = reinterpret_cast<SetIdFn>(
                reinterpret_cast<void*>(GetProcAddress(shell32, "SetCurrentProcessExplicitAppUserModelID"))))
            set_id(VL_APP_USER_MODEL_ID);
    g_ui_thread = GetCurrentThreadId();
    return build_app_with([setup](AppEvents&) { return std::make_unique<WindowsBackend>(setup); });
}

std::string web_engine_description() { return windows::engine_description(); }

std::string asset_url(std::string_view path) { return "http://velmora.localhost/" + std::string(path); }

}  // namespace velmora::platform
