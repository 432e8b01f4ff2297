// One instance per logon session: a named mutex, and a hidden top-level
// window that receives a second start's working folder and arguments as
// WM_COPYDATA.
#include "platform/single_instance.h"

#include <windows.h>

#include <exception>
#include <vector>

#include "common/handoff_payload.h"
#include "platform/paths.h"
#include "platform/windows/security_descriptor_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {
namespace {

constexpr ULONGLONG kFindLimitMs = 1000;
constexpr DWORD kFindPauseMs = 25;
constexpr UINT kSendTimeoutMs = 10000;

// What the hand-off window owns: created with it, freed when it goes.
struct HandoffRecord {
    AppHandle app;
    SecondInstanceCallback callback;
};

// Never shown to the user; readable with a debugger or DebugView.
void warn(const std::string& text) {
    if (auto wide = windows::wide_from_utf8(text + "\n")) OutputDebugStringW(wide->c_str());
}

LRESULT CALLBACK handoff_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_DESTROY: {
            auto* record = reinterpret_cast<HandoffRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            delete record;
            return 0;
        }
        case WM_COPYDATA: {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            auto* record = reinterpret_cast<HandoffRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            if (!data || !record) return 1;
            // Closing: answered, not acted on; the sender waits for the mutex.
            if (record->app.closing()) return 0;
            // As on Linux: a payload larger than any command line is
            // refused unread.
            if (data->cbData > kMaxHandoffPayloadBytes) {
                warn("single_instance refused a hand-off of " + std::to_string(data->cbData) + " bytes");
                return 1;  // answered: the sender ends, it does not wait to be first
            }
            // No exception may leave a window procedure: the system's
            // frames between here and the message loop cannot pass it on.
            try {
                auto handoff = decode_handoff_payload(static_cast<std::uint64_t>(data->dwData),
                                                      static_cast<const unsigned char*>(data->lpData), data->cbData);
                if (handoff && record->callback) record->callback(record->app, handoff->args, handoff->cwd);
            } catch (...) {
                warn("single_instance dropped a hand-off it could not take in (out of memory)");
                return 1;
            }
            return 1;
        }
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

HWND create_handoff_window(const std::wstring& class_name, const std::wstring& title, HandoffRecord* record) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;  // 80
    wc.style = 0;
    wc.lpfnWndProc = handoff_window_proc;
    wc.hInstance = module;
    wc.lpszClassName = class_name.c_str();
    RegisterClassExW(&wc);  // a failure shows in CreateWindowExW
    HWND hwnd = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                class_name.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, module, record);
    if (!hwnd) return nullptr;
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    return hwnd;
}

// Whether process `pid` runs as the account this process runs as. Any
// program can name a window like ours; another account's must not receive
// this user's working folder and arguments.
bool runs_as_this_user(DWORD pid) {
    std::vector<BYTE> own_buffer, their_buffer;
    PSID own = windows::current_user_sid(own_buffer);
    if (!own || pid == 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    PSID theirs = windows::process_user_sid(process, their_buffer);
    CloseHandle(process);
    return theirs && EqualSid(own, theirs);
}

// True when the running instance took the hand-off.
bool hand_over(const std::wstring& class_name, const std::wstring& title) {
    HWND target = nullptr;
    // Looked for until the deadline by the clock: a count of sleeps lasts
    // longer than it says at the default timer resolution.
    const ULONGLONG deadline = GetTickCount64() + kFindLimitMs;
    for (;;) {
        target = FindWindowW(class_name.c_str(), title.c_str());
        if (target || GetTickCount64() >= deadline) break;
        Sleep(kFindPauseMs);
    }
    if (!target) {
        warn("single_instance detected an existing instance mutex, but the target window was not found within 1000ms");
        return false;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    if (!runs_as_this_user(pid)) {
        warn("single_instance found the hand-off window, but its process (" + std::to_string(pid) +
             ") does not run as this user: nothing was handed over");
        return false;
    }
    AllowSetForegroundWindow(pid);

    std::string cwd;
    // As the arguments are: a name that is not valid UTF-16 (an unpaired
    // surrogate) still goes over, with U+FFFD in its place.
    if (auto dir = current_folder()) cwd = windows::utf8_from_wide(dir->native());
    const std::string payload = build_handoff_payload(cwd, command_line());
    COPYDATASTRUCT message{};
    message.dwData = static_cast<ULONG_PTR>(kHandoffNulSeparated);
    message.cbData = static_cast<DWORD>(payload.size());
    message.lpData = const_cast<char*>(payload.data());
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message), SMTO_NORMAL, kSendTimeoutMs,
                            &answer) == 0) {
        warn("single_instance failed to forward arguments to the running instance within " +
             std::to_string(kSendTimeoutMs) + "ms (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    if (answer != 1) warn("single_instance: the running instance is closing and did not take the hand-off");
    return answer == 1;
}

}  // namespace

InstanceRole acquire_single_instance(const AppHandle& app, std::string_view identifier,
                                     SecondInstanceCallback on_second_instance, std::chrono::milliseconds lock_wait) {
    const std::wstring base = windows::wide_from_utf8(identifier).value_or(L"velmora");
    const std::wstring mutex_name = base + L"-sim";
    const std::wstring class_name = base + L"-sic";
    const std::wstring title = base + L"-siw";

    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
    const DWORD created = GetLastError();
    if (created == ERROR_ALREADY_EXISTS) {
        if (hand_over(class_name, title) || !mutex) {
            if (mutex) CloseHandle(mutex);
            return InstanceRole::HandedOver;
        }
        // Not taken (the running instance is closing, or does not answer):
        // once it lets go of the mutex (released, or abandoned as its
        // process ends), this start owns it and is the first.
        const DWORD waited = WaitForSingleObject(mutex, static_cast<DWORD>(lock_wait.count()));
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            CloseHandle(mutex);
            return InstanceRole::HandedOver;
        }
    }
    // The mutex exists but this process may not open it: an instance runs
    // elevated (its mutex's access list is an administrator's), and a
    // hand-off to it would be refused too.
    if (!mutex && created == ERROR_ACCESS_DENIED) return InstanceRole::RunningWithHigherRights;

    auto* record = new HandoffRecord{app, std::move(on_second_instance)};
    HWND window = create_handoff_window(class_name, title, record);
    if (!window) delete record;  // WM_DESTROY never comes for a window never made

    app.add_exit_resource([mutex, window] {
        if (mutex) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
        if (window) DestroyWindow(window);
    });
    // Without the mutex this process cannot know that it is alone.
    return mutex ? InstanceRole::First : InstanceRole::FirstWithoutLock;
}

}  // namespace velmora::platform
