// The path service on Windows: the program's own file, Local AppData, the
// temporary folder, the current folder, the command line and environment.
#include "platform/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <mutex>

#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {
namespace fs = std::filesystem;

// Windows has one command line, the one GetCommandLineW reports; main's
// argv (ANSI code page) is not used.
void set_command_line(int, char**) {}

const std::vector<NativeText>& native_command_line() {
    static const std::vector<NativeText> args = [] {
        std::vector<NativeText> out;
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
        if (!argv) return out;
        for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
        LocalFree(argv);
        return out;
    }();
    return args;
}

const std::vector<std::string>& command_line() {
    static const std::vector<std::string> args = [] {
        std::vector<std::string> out;
        for (const auto& arg : native_command_line()) out.push_back(windows::utf8_from_wide(arg));
        return out;
    }();
    return args;
}

Result<fs::path> executable_path() {
    // The path may be longer than MAX_PATH: grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fail("Could not determine the program's path.");
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        if (buffer.size() >= 32768) return fail("Could not determine the program's path.");
        buffer.resize(buffer.size() * 2);
    }
}

Result<fs::path> program_folder() {
    auto exe = executable_path();
    if (!exe) return exe.error();
    return exe->parent_path();
}

// An installed Windows program keeps its resources beside itself.
Result<fs::path> resource_folder() { return program_folder(); }

Result<fs::path> local_data_folder(std::string_view identifier) {
    PWSTR folder = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    if (FAILED(hr) || !folder) {
        if (folder) CoTaskMemFree(folder);
        return fail("Could not determine the local data folder.");
    }
    fs::path base(folder);
    CoTaskMemFree(folder);
    auto name = windows::wide_from_utf8(identifier);
    if (!name) return fail("Could not determine the local data folder.");
    return base / *name;
}

// Windows keeps caches under Local AppData as well.
Result<fs::path> local_cache_folder(std::string_view identifier) { return local_data_folder(identifier); }

Result<fs::path> current_folder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return fail("Could not determine the current folder.");
    std::wstring buffer(size, L'\0');
    const DWORD n = GetCurrentDirectoryW(size, buffer.data());
    if (n == 0 || n >= size) return fail("Could not determine the current folder.");
    buffer.resize(n);
    return fs::path(buffer);
}

fs::path temp_folder() {
    // GetTempPath2W (a per-user folder for SYSTEM processes as well) exists
    // only on newer systems: look it up at run time, else GetTempPathW.
    using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
    return fs::path(std::wstring(buffer, n));
}

std::optional<NativeText> env_native(std::string_view name) {
    auto wide_name = windows::wide_from_utf8(name);
    if (!wide_name) return std::nullopt;
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(wide_name->c_str(), nullptr, 0);
    if (size == 0) {
        // An empty value reports 0 too, without an error.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return NativeText();
    }
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide_name->c_str(), value.data(), size);
    if (n >= size) return std::nullopt;
    value.resize(n);
    return value;
}

std::optional<std::string> env_var(std::string_view name) {
    auto value = env_native(name);
    if (!value) return std::nullopt;
    return windows::utf8_from_wide(*value);
}

}  // namespace velmora::platform
