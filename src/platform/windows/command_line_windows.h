// Writing a command line that CommandLineToArgvW reads back as the same
// arguments.
#pragma once

#include <string>
#include <vector>

namespace velmora::platform::windows {

// Appends `arg`, quoted where it needs to be, to `line`.
void append_quoted_argument(std::wstring& line, const std::wstring& arg);

// The arguments as one command line, separated by single spaces.
std::wstring command_line_of(const std::vector<std::wstring>& args);

}  // namespace velmora::platform::windows
