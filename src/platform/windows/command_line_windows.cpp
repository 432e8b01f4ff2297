/*
 * Joins arguments with single spaces; one with no blank or quote goes in bare, any other goes in
 * quotes, with backslashes doubled where a quote follows them.
 */
#include "platform/windows/command_line_windows.h"

namespace velmora::platform::windows {

void append_quoted_argument(std::wstring& line, const std::wstring& arg) {
    // An empty argument is quoted too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Example: a\"b becomes "a\\\"b".
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line_of(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const auto& arg : args) {
        if (!line.empty()) line += L' ';
        append_quoted_argument(line, arg);
    }
    return line;
}

}  // namespace velmora::platform::windows
