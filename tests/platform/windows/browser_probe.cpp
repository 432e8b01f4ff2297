// A stand-in web browser for the tests: registered as the shell's handler of
// http and https, it appends the address it was given to a file, one line
// per start.
//   browser_probe <record file> <address>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 3) return 2;
    FILE* out = _wfopen(argv[1], L"ab");
    if (!out) return 3;
    char line[4096];
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, line, sizeof line - 1, nullptr, nullptr);
    if (n <= 0) return 4;
    std::fprintf(out, "%s\n", line);
    std::fclose(out);
    return 0;
}
