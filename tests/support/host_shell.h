// Runs a shell command line on the machine the tests run on, so that tests
// can use its tools (node, openssl, minisign) on Linux and under Wine alike.
// On Linux that is std::system. Under Wine the host's /bin/sh is started as
// the Unix process Wine makes of it: Wine gives no handle to wait on such a
// process and does not pass it the standard streams, so the command runs
// from a script file that ends by writing its exit status to a file, which
// is waited for. Paths given to the command must be host paths (host_path).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace velmora::testing_support {

// `path` as the host's shell names it.
inline std::string host_path(const std::filesystem::path& path) {
#ifdef _WIN32
    // Wine's own export: the Unix name of a Windows path.
    using UnixName = char*(__cdecl*)(const wchar_t*);
    static const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return {};
    char* name = unix_name(std::filesystem::absolute(path).c_str());
    if (!name) return {};
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
#else
    return path.string();
#endif
}

// Single quotes for the host shell.
inline std::string host_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command's exit status; -1 when it could not be run or did not end
// within `limit`.
inline int host_shell(const std::string& command, std::chrono::seconds limit = std::chrono::seconds(120)) {
#ifdef _WIN32
    std::random_device random;
    const auto dir = std::filesystem::temp_directory_path() / ("vl-host-shell-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    const std::string done = host_path(dir / "status");
    {
        std::ofstream script(dir / "script.sh", std::ios::binary);
        script << "PATH=/usr/local/bin:/usr/bin:/bin:$PATH\n"
               << "( " << command << "\n) </dev/null\n"
               << "echo $? >" << host_quoted(done + ".part") << " && mv " << host_quoted(done + ".part") << " "
               << host_quoted(done) << "\n";
    }
    std::wstring line = L"/bin/sh \"" + std::filesystem::path(host_path(dir / "script.sh")).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    int status = -1;
    if (CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        if (info.hThread) CloseHandle(info.hThread);
        if (info.hProcess) CloseHandle(info.hProcess);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(dir / "status");
            if (in >> status) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
#else
    (void)limit;
    const int raw = std::system(command.c_str());
    return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

// Whether a tool answers its version question on the host. A shell that
// could not be run at all (-1: under Wine, the bridge to the host broke) is
// a failure of the test, never a tool that is missing.
inline bool host_tool_available(const std::string& version_command) {
    const int status = host_shell(version_command + " >/dev/null 2>&1");
    if (status == -1) ADD_FAILURE() << "the host's shell could not run: " << version_command;
    return status == 0;
}

}  // namespace velmora::testing_support
