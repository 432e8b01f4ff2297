/*
 * Starts an installer through the Windows shell and runs a step registered beforehand.
 * set_before_installer stores one hook under a mutex. start_installer copies that hook out, runs
 * it on the calling thread with no lock held, and then opens the file with ShellExecuteW inside a
 * COM apartment that lasts only for that call. The system-package and program-restart entry points
 * here fail every time. exit_for_installer ends the process at once.
 */
#include "platform/installer_launch.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <functional>
#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/windows/installer_hook_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {

// The first call asks for the buffer length including the terminating null, and the second reads
// into a buffer of that size. A result of zero, or one not smaller than the buffer, means the
// variable vanished or grew in between, and either case gives nullopt.
std::optional<std::string> system_root() {
    const DWORD size = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), size);
    if (n == 0 || n >= size) return std::nullopt;
    value.resize(n);
    return windows::utf8_from_wide(value);
}

std::string os_error_text(int code) { return system_error_text(code); }

namespace {

std::mutex g_before_installer_mutex;
std::function<void()> g_before_installer;

}  // namespace

void windows::set_before_installer(std::function<void()> hook) {
    std::lock_guard lock(g_before_installer_mutex);
    g_before_installer = std::move(hook);
}

Result<void> start_installer(const std::string& file, const std::string& parameters,
                             const ShellFailureText& failure_text) {
    const auto wide_file = windows::wide_from_utf8(file);
    const auto wide_parameters = windows::wide_from_utf8(parameters);
    if (!wide_file || !wide_parameters) return fail("the installer command line is not valid UTF-8");
    std::function<void()> before;
    {
        std::lock_guard lock(g_before_installer_mutex);
        // The hook is copied under the lock and called outside it. A hook that calls
        // set_before_installer therefore cannot deadlock on the non-recursive mutex.
        before = g_before_installer;
    }
    if (before) before();
    // ShellExecuteW may hand the file to a shell extension, which needs COM
    // on the calling thread (a worker of the update flow).
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide_file->c_str(), wide_parameters->c_str(), nullptr, SW_SHOW);
    // Only a successful CoInitializeEx (S_OK or S_FALSE) is balanced. When the thread already has
    // another apartment model, the call fails with RPC_E_CHANGED_MODE, and that thread must not be
    // uninitialised here.
    if (SUCCEEDED(com)) CoUninitialize();
    const auto code = reinterpret_cast<INT_PTR>(result);
    // ShellExecuteW reports success as a value above 32. A value of 32 or below is an error code,
    // which failure_text turns into the message.
    if (code > 32) return {};
    return fail(failure_text(static_cast<std::intptr_t>(code)));
}

// Windows updates arrive as installers that the shell starts; they restart
// the program themselves.
Result<void> install_system_package(const std::filesystem::path&, std::string_view) {
    return fail("system packages are not installed on Windows");
}

Result<void> start_installed_program(const std::vector<std::string>&) {
    return fail("the installer starts the program on Windows");
}

// Ends the process immediately with exit code 0; control never returns to the caller.
void exit_for_installer() { ExitProcess(0); }

}  // namespace velmora::platform
