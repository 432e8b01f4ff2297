// Helpers of the tests that run under Wine: Windows paths of the build's
// files, starting and watching processes, reading files, finding dialogs.
#pragma once

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>  // the users link ntdll for command_line_of

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::wine_test {

inline std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// A host path (/work/...) as Wine's Z: drive sees it.
inline std::filesystem::path host_path(const std::string& unix_path) {
    std::wstring w = L"Z:" + widen(unix_path);
    for (auto& c : w)
        if (c == L'/') c = L'\\';
    return std::filesystem::path(w);
}

inline std::optional<std::string> env(const char* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(widen(name).c_str(), buf, 32768);
    if (n == 0 || n >= 32768) return std::nullopt;
    return narrow(std::wstring(buf, n));
}

// node.exe as scripts/fetch-node-win.sh fetched it (VL_TEST_NODE_EXE, a host path).
inline std::optional<std::filesystem::path> node_exe() {
    auto p = env("VL_TEST_NODE_EXE");
    if (!p || p->empty()) return std::nullopt;
    return host_path(*p);
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(50);
    }
    return true;
}

// A process this test started, ended when the value goes.
class Started {
public:
    Started() = default;
    Started(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
    Started(Started&& o) noexcept : process_(std::exchange(o.process_, nullptr)), pid_(o.pid_) {}
    Started& operator=(Started&& o) noexcept {
        std::swap(process_, o.process_);
        std::swap(pid_, o.pid_);
        return *this;
    }
    ~Started() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
            CloseHandle(process_);
        }
    }
    HANDLE handle() const { return process_; }
    DWORD pid() const { return pid_; }
    // The exit code once it has ended within `limit`; nullopt otherwise.
    std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// Starts `program` with the command line `line` in `folder` (the test's own
// when empty), with extra environment settings applied for the start only.
// With `output`, both output streams are appended to that file (node.exe
// cannot write to the pipes the tests run on under Wine).
inline Started start(const std::filesystem::path& program, const std::wstring& line,
                     const std::filesystem::path& folder = {},
                     const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& env_changes = {},
                     const std::filesystem::path& output = {}) {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    for (const auto& [name, value] : env_changes) {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(name.c_str(), buf, 32768);
        saved.emplace_back(name, n ? std::optional<std::wstring>(std::wstring(buf, n)) : std::nullopt);
        SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    std::wstring cmd = line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    HANDLE out = nullptr;
    if (!output.empty()) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        out = CreateFileW(output.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS, 0,
                          nullptr);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = out;
        si.hStdError = out;
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, out ? TRUE : FALSE, 0, nullptr,
                             folder.empty() ? nullptr : folder.c_str(), &si, &pi);
    if (out && out != INVALID_HANDLE_VALUE) CloseHandle(out);
    for (const auto& [name, value] : saved) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    if (!ok) return {};
    CloseHandle(pi.hThread);
    return Started(pi.hProcess, pi.dwProcessId);
}

// True while a process with this id runs (an ended one still held open by
// someone counts as ended).
inline bool alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

// Ends the process with this id, if it still runs.
inline void end_process(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!h) return;
    TerminateProcess(h, 99);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
}

// Ids of the running processes whose file name is `name` (case-blind), of
// any parent or only of `parent`.
inline std::vector<DWORD> processes_named(const std::wstring& name, std::optional<DWORD> parent = std::nullopt) {
    std::vector<DWORD> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
        if ((!parent || e.th32ParentProcessID == *parent) && _wcsicmp(e.szExeFile, name.c_str()) == 0 &&
            alive(e.th32ProcessID))
            out.push_back(e.th32ProcessID);
    CloseHandle(snap);
    return out;
}

// The command line another process was started with, as its own
// GetCommandLineW reports it (read from its process parameters).
inline std::optional<std::wstring> command_line_of(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h) return std::nullopt;
    std::optional<std::wstring> line;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (NT_SUCCESS(NtQueryInformationProcess(h, ProcessBasicInformation, &basic, sizeof basic, nullptr)) &&
        ReadProcessMemory(h, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
        ReadProcessMemory(h, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
        if (ReadProcessMemory(h, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length, nullptr))
            line = std::move(text);
    }
    CloseHandle(h);
    return line;
}

// The current folder of process `pid`, without a trailing backslash, read
// from its process parameters (CurrentDirectory.DosPath sits in the part
// that <winternl.h> leaves unnamed: Reserved2[5] and [6] on x64).
inline std::optional<std::wstring> current_folder_of(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h) return std::nullopt;
    std::optional<std::wstring> folder;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (NT_SUCCESS(NtQueryInformationProcess(h, ProcessBasicInformation, &basic, sizeof basic, nullptr)) &&
        ReadProcessMemory(h, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
        ReadProcessMemory(h, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        UNICODE_STRING dos_path{};
        std::memcpy(&dos_path, &parameters.Reserved2[5], sizeof dos_path);
        std::wstring text(dos_path.Length / sizeof(wchar_t), L'\0');
        if (ReadProcessMemory(h, dos_path.Buffer, text.data(), dos_path.Length, nullptr)) {
            while (text.size() > 3 && text.back() == L'\\') text.pop_back();
            folder = std::move(text);
        }
    }
    CloseHandle(h);
    return folder;
}

// A top-level window found by its title once it is shown, with the texts of
// its child windows (a task dialog's text and buttons, say). A dialog is
// shown only after it has made all its controls; before, some may be missing.
struct Dialog {
    HWND hwnd = nullptr;
    std::vector<std::wstring> texts;
};

inline BOOL CALLBACK collect_child_text(HWND child, LPARAM texts) {
    wchar_t buf[1024];
    int n = GetWindowTextW(child, buf, 1024);
    if (n > 0) reinterpret_cast<std::vector<std::wstring>*>(texts)->emplace_back(buf, n);
    return TRUE;
}

inline Dialog find_dialog(const std::wstring& title) {
    Dialog d;
    d.hwnd = FindWindowW(nullptr, title.c_str());
    if (d.hwnd && !IsWindowVisible(d.hwnd)) d.hwnd = nullptr;
    if (d.hwnd) EnumChildWindows(d.hwnd, collect_child_text, reinterpret_cast<LPARAM>(&d.texts));
    return d;
}

inline bool has_text(const Dialog& d, const std::wstring& text) {
    for (const auto& t : d.texts)
        if (t.find(text) != std::wstring::npos) return true;
    return false;
}

// All texts of a dialog, one a line, for failure messages.
inline std::wstring all_texts(const Dialog& d) {
    std::wstring all;
    for (const auto& t : d.texts) all += t + L"\n";
    return all;
}

struct ButtonSearch {
    const std::wstring* label;
    HWND found;
};

inline BOOL CALLBACK match_button(HWND child, LPARAM search) {
    auto* s = reinterpret_cast<ButtonSearch*>(search);
    wchar_t cls[32], text[256];
    if (!GetClassNameW(child, cls, 32) || _wcsicmp(cls, L"Button") != 0) return TRUE;
    const int n = GetWindowTextW(child, text, 256);
    std::wstring shown(text, n > 0 ? n : 0);
    std::erase(shown, L'&');
    if (shown != *s->label) return TRUE;
    s->found = child;
    return FALSE;
}

// The dialog's button that shows `label` (without a mnemonic's "&":
// "Retry" for "&Retry"), found by its text, never by an id copied from the
// program, so swapped labels would show. Null when there is none.
inline HWND find_button(HWND dialog, const std::wstring& label) {
    ButtonSearch search{&label, nullptr};
    EnumChildWindows(dialog, match_button, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Clicks the task dialog's button that shows `label`: the dialog is told
// through its own message, with the id the button carries. False when no
// such button is there.
inline bool click_button(HWND dialog, const std::wstring& label) {
    const HWND button = find_button(dialog, label);
    if (!button) return false;
    constexpr UINT kTaskDialogClickButton = WM_USER + 102;  // TDM_CLICK_BUTTON
    SendMessageW(dialog, kTaskDialogClickButton, static_cast<WPARAM>(GetDlgCtrlID(button)), 0);
    return true;
}

// The first visible top-level window one of whose children shows `text`,
// whatever its title (a message box of another program names it as it likes).
inline Dialog find_window_showing(const std::wstring& text) {
    struct Search {
        const std::wstring* text;
        Dialog found;
    } search{&text, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (!IsWindowVisible(window)) return TRUE;
            Dialog d{window, {}};
            EnumChildWindows(window, collect_child_text, reinterpret_cast<LPARAM>(&d.texts));
            if (!has_text(d, *s->text)) return TRUE;
            s->found = std::move(d);
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Presses a message box's button that shows `label`: the box is told the
// button's id as a click would.
inline bool press_message_box_button(HWND box, const std::wstring& label) {
    const HWND button = find_button(box, label);
    if (!button) return false;
    return PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                        reinterpret_cast<LPARAM>(button)) != 0;
}

// Waits (up to `limit`) until the dialog titled `title` shows `text` and a
// button `button` (a task dialog fills them in after it appears), then
// clicks that button. An empty text when done, else what went wrong.
inline std::string answer_dialog(const std::wstring& title, const std::wstring& text, const std::wstring& button,
                                 std::chrono::milliseconds limit) {
    Dialog d;
    const bool complete = wait_until(
        [&] {
            d = find_dialog(title);
            return d.hwnd && has_text(d, text) && has_text(d, button);
        },
        limit);
    if (!complete)
        return "dialog \"" + narrow(title) + "\" with \"" + narrow(text) + "\": " +
               (d.hwnd ? narrow(all_texts(d)) : "not shown");
    if (!click_button(d.hwnd, button)) return "no button \"" + narrow(button) + "\" in: " + narrow(all_texts(d));
    return {};
}

inline std::filesystem::path build_file(const std::string& relative) {
    return host_path(std::string(VL_BINARY_DIR) + "/" + relative);
}

inline std::filesystem::path source_file(const std::string& relative) {
    return host_path(std::string(VL_SOURCE_DIR) + "/" + relative);
}

}  // namespace velmora::wine_test
