#include "platform/installer_launch.h"

#include <windows.h>
#include <shellapi.h>

namespace velmora::platform {
namespace {

// UTF-8 to UTF-16; invalid input yields nothing.
std::optional<std::wstring> widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// UTF-16 to UTF-8; unpaired surrogates yield nothing.
std::optional<std::string> narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

}  // namespace

Result<std::filesystem::path> temp_folder() {
    // GetTempPath2W exists only on newer systems; look it up at run time.
    using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return fail("could not determine the temporary folder: " + os_error_text(static_cast<int>(GetLastError())));
    return std::filesystem::path(std::wstring(buffer, n));
}

std::optional<std::string> system_root() {
    const DWORD size = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), size);
    if (n == 0 || n >= size) return std::nullopt;
    value.resize(n);
    return narrow(value);
}

std::string os_error_text(int code) {
    wchar_t* message = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::wstring text = n ? std::wstring(message, n) : std::wstring();
    if (message) LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return narrow(text).value_or("") + " (os error " + std::to_string(code) + ")";
}

Result<void> start_installer(const std::string& file, const std::string& parameters,
                             const ShellFailureText& failure_text) {
    const auto wide_file = widen(file);
    const auto wide_parameters = widen(parameters);
    if (!wide_file || !wide_parameters) return fail("the installer command line is not valid UTF-8");
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide_file->c_str(), wide_parameters->c_str(), nullptr, SW_SHOW);
    const auto code = reinterpret_cast<INT_PTR>(result);
    if (code > 32) return {};
    return fail(failure_text(static_cast<std::intptr_t>(code)));
}

// Windows updates arrive as installers that the shell starts; they restart
// the program themselves.
Result<void> install_system_package(const std::filesystem::path&) {
    return fail("system packages are not installed on Windows");
}

Result<void> start_installed_program(const std::vector<std::string>&) {
    return fail("the installer starts the program on Windows");
}

void exit_for_installer() { ExitProcess(0); }

}  // namespace velmora::platform
