// A stand-in web browser for the tests: registered as the shell's handler of
// http and https, it appends the address it was given to a file, one line
// per start.
//   browser_probe <record file> <address>
// Several probes may run at once (two clicks in a row): each line goes in
// with one append-only write, so none overwrites another.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 3) return 2;
    char line[4096];
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, line, sizeof line - 1, nullptr, nullptr);
    if (n <= 0) return 4;
    std::string text(line);
    text += '\n';
    HANDLE out = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 200 && out == INVALID_HANDLE_VALUE; ++attempt) {
        out = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) Sleep(10);
    }
    if (out == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const bool ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(out);
    return ok ? 0 : 5;
}
