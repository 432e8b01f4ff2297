// Win32 backend of the application layer: the message loop on the main
// thread, a message-only window through which any thread posts work to it,
// and the main window around the web view.
#include "platform/app.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "platform/windows/app_windows.h"
#include "platform/windows/web_view_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {

struct Window {
    std::string label;
    HWND hwnd = nullptr;
    int min_width = 0, min_height = 0;  // logical pixels
    std::function<bool(const std::string&)> guard;
    std::unique_ptr<windows::WebView> view;
    // Scripts that arrive before the first page has loaded wait here.
    bool loaded = false;
    std::vector<std::string> pending_scripts;
};

struct AppState {
    AppSetup setup;
    DWORD ui_thread = 0;
    std::mutex mutex;  // guards everything up to the next blank line
    std::map<std::string, Window*, std::less<>> windows;
    std::vector<std::function<void()>> cleanup;  // pre-exit clean-up table
    bool cleanup_done = false;
    std::deque<std::function<void()>> posted;  // work for the UI thread
    HWND dispatcher = nullptr;

    std::atomic<bool> restart{false};
    std::atomic<bool> exit_requested{false};
    bool toolkit_started = false;  // UI thread only
    // The exit handling, run once: after the loop, or at the end of the
    // session, whichever comes first. UI thread only.
    std::function<void()> exit_handling;
    bool exit_handled = false;
};

namespace {

constexpr wchar_t kDispatcherClass[] = L"VelmoraDispatch";
constexpr wchar_t kMainClass[] = L"Velmora";
constexpr UINT kRunPosted = WM_APP + 1;
constexpr int kIconResource = 32512;

Window* find_window(AppState& s, std::string_view label) {
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(label);
    return it == s.windows.end() ? nullptr : it->second;
}

void run_posted(AppState& s) {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(s.mutex);
            if (s.posted.empty()) return;
            fn = std::move(s.posted.front());
            s.posted.pop_front();
        }
        fn();
    }
}

void post(const std::shared_ptr<AppState>& state, std::function<void()> fn) {
    HWND dispatcher;
    {
        std::lock_guard lock(state->mutex);
        state->posted.push_back(std::move(fn));
        dispatcher = state->dispatcher;
    }
    // Before the dispatcher exists the work waits; it runs once the loop
    // has a window to receive it.
    if (dispatcher) PostMessageW(dispatcher, kRunPosted, 0, 0);
}

LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunPosted) {
        if (auto* s = reinterpret_cast<AppState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) run_posted(*s);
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

// The outer size of a window whose client area is `width` x `height`
// logical pixels at `dpi`.
SIZE outer_size(HWND hwnd, int width, int height, UINT dpi) {
    RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust_for_dpi = reinterpret_cast<AdjustForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (!adjust_for_dpi || !adjust_for_dpi(&r, style, FALSE, ex_style, dpi)) AdjustWindowRectEx(&r, style, FALSE, ex_style);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// ---- the main window ---------------------------------------------------------

void resize_view(Window& w) {
    if (!w.view) return;
    RECT client{};
    GetClientRect(w.hwnd, &client);
    w.view->resize(client);
}

void run_exit_handling(AppState& s) {
    if (s.exit_handled || !s.exit_handling) return;
    s.exit_handled = true;
    s.exit_handling();
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (w) resize_view(*w);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;  // never veto the end of the session
        case WM_ENDSESSION:
            // The session ends and the process with it once this returns:
            // stop the server now, as at a normal exit.
            if (wparam && w) {
                auto* state = reinterpret_cast<AppState*>(GetPropW(hwnd, L"VelmoraApp"));
                if (state) run_exit_handling(*state);
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            if (w) {
                auto* state = reinterpret_cast<AppState*>(GetPropW(hwnd, L"VelmoraApp"));
                RemovePropW(hwnd, L"VelmoraApp");
                w->view.reset();
                bool last = false;
                if (state) {
                    std::lock_guard lock(state->mutex);
                    state->windows.erase(w->label);
                    last = state->windows.empty();
                }
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                delete w;
                if (last) PostQuitMessage(0);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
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

void run_script_now(Window& w, const std::string& script) {
    if (w.view) w.view->run_script(script);
}

void restart_program() {
    auto exe = executable_path();
    if (!exe) return;
    // The same executable with the same command line as this start.
    std::wstring line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

}  // namespace

namespace windows {
bool on_ui_thread(const AppHandle& app) { return GetCurrentThreadId() == app.state()->ui_thread; }
}  // namespace windows

bool AppHandle::has_window(std::string_view label) const { return find_window(*state_, label) != nullptr; }

void AppHandle::eval_script(std::string_view label, std::string script) const {
    post(state_, [state = state_, label = std::string(label), script = std::move(script)] {
        Window* w = find_window(*state, label);
        if (!w) return;
        if (!w->loaded) w->pending_scripts.push_back(script);
        else run_script_now(*w, script);
    });
}

Result<void> AppHandle::unminimize(std::string_view label) const {
    Window* w = find_window(*state_, label);
    if (!w) return fail("no window \"" + std::string(label) + "\"");
    if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
    return {};
}

Result<void> AppHandle::show(std::string_view label) const {
    Window* w = find_window(*state_, label);
    if (!w) return fail("no window \"" + std::string(label) + "\"");
    ShowWindow(w->hwnd, SW_SHOW);
    return {};
}

Result<void> AppHandle::set_focus(std::string_view label) const {
    Window* w = find_window(*state_, label);
    if (!w) return fail("no window \"" + std::string(label) + "\"");
    // Allowed because the second start called AllowSetForegroundWindow.
    SetForegroundWindow(w->hwnd);
    SetFocus(w->hwnd);
    return {};
}

void AppHandle::add_exit_resource(std::function<void()> release) const {
    std::lock_guard lock(state_->mutex);
    state_->cleanup.push_back(std::move(release));
}

void AppHandle::run_pre_exit_cleanup() const {
    std::vector<std::function<void()>> table;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cleanup_done) return;
        state_->cleanup_done = true;
        table.swap(state_->cleanup);
    }
    for (auto& release : table) release();
    auto hide_all = [state = state_] {
        std::vector<HWND> windows;
        {
            std::lock_guard lock(state->mutex);
            for (auto& [label, w] : state->windows) windows.push_back(w->hwnd);
        }
        for (HWND hwnd : windows) ShowWindow(hwnd, SW_HIDE);
    };
    if (windows::on_ui_thread(*this)) hide_all();
    else post(state_, hide_all);
}

void AppHandle::request_exit(bool restart) const {
    if (restart) state_->restart = true;
    state_->exit_requested = true;
    post(state_, [] { PostQuitMessage(0); });
}

void AppHandle::post_to_ui(std::function<void()> fn) const { post(state_, std::move(fn)); }

std::string asset_url(std::string_view path) { return "http://velmora.localhost/" + std::string(path); }

Result<void> create_window(const AppHandle& app, const WindowSpec& spec) {
    AppState& s = *app.state();
    if (find_window(s, spec.label)) return fail("a window labelled \"" + spec.label + "\" already exists");
    const auto title = windows::wide_from_utf8(spec.title);
    if (!title) return fail("the window title is not valid UTF-8");

    auto* w = new Window;
    w->label = spec.label;
    w->guard = spec.navigation_guard;
    w->min_width = spec.min_width;
    w->min_height = spec.min_height;
    // Sized at creation for the system's DPI; corrected below should the
    // window land on a monitor with another one.
    const UINT system_dpi = window_dpi(nullptr);
    RECT first{0, 0, MulDiv(spec.width, static_cast<int>(system_dpi), 96), MulDiv(spec.height, static_cast<int>(system_dpi), 96)};
    AdjustWindowRectEx(&first, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, kMainClass, title->c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                first.right - first.left, first.bottom - first.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), w);
    if (!hwnd) {
        delete w;
        return fail("could not create the window: " + std::to_string(GetLastError()));
    }
    w->hwnd = hwnd;
    SetPropW(hwnd, L"VelmoraApp", app.state().get());
    {
        std::lock_guard lock(s.mutex);
        s.windows.emplace(spec.label, w);
    }
    // The inner size in logical pixels, scaled by the DPI of the monitor the
    // window landed on.
    if (const UINT dpi = window_dpi(hwnd); dpi != system_dpi) {
        const SIZE outer = outer_size(hwnd, spec.width, spec.height, dpi);
        SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    windows::WebViewEvents events;
    events.navigation_starting = [guard = spec.navigation_guard](const std::string& url) { return guard && guard(url); };
    events.first_load_finished = [state = app.state(), label = spec.label] {
        Window* window = find_window(*state, label);
        if (!window || window->loaded) return;
        window->loaded = true;
        for (const auto& script : window->pending_scripts) run_script_now(*window, script);
        window->pending_scripts.clear();
    };
    w->view = windows::create_web_view(hwnd, std::move(events));
    if (w->view) {
        resize_view(*w);
        w->view->navigate(spec.start_url);
    }
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    return {};
}

Result<AppHandle> build_app(const AppSetup& setup) {
    // Before any window of the process exists (the hand-off window included).
    become_dpi_aware();
    auto state = std::make_shared<AppState>();
    state->setup = setup;
    state->ui_thread = GetCurrentThreadId();
    return AppHandle(state);
}

Result<void> start_toolkit(const AppHandle& app) {
    AppState& s = *app.state();
    if (s.toolkit_started) return {};
    if (!register_classes()) return fail("could not register the window classes: " + std::to_string(GetLastError()));
    HWND dispatcher = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    if (!dispatcher) return fail("could not create the dispatch window: " + std::to_string(GetLastError()));
    SetWindowLongPtrW(dispatcher, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
    {
        std::lock_guard lock(s.mutex);
        s.dispatcher = dispatcher;
    }
    s.toolkit_started = true;
    PostMessageW(dispatcher, kRunPosted, 0, 0);  // whatever was posted before
    return {};
}

int run_app(const AppHandle& app, const RunCallbacks& callbacks) {
    AppState& s = *app.state();
    s.exit_handling = [&s, app, on_exit = callbacks.on_exit] {
        if (on_exit) on_exit(app);
        app.run_pre_exit_cleanup();
        run_posted(s);  // hides the windows
    };

    int status = 0;
    app.post_to_ui([&] {
        if (!callbacks.on_ready) return;
        auto result = callbacks.on_ready(app);
        if (!result) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.message().c_str());
            status = 1;
            PostQuitMessage(0);
        }
    });

    if (!s.exit_requested) {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (status != 0) return status;

    run_exit_handling(s);
    if (s.restart) restart_program();
    return 0;
}

}  // namespace velmora::platform
