// Splitting a PATH-style list of folders. Both rule sets are plain text
// functions so that either can be used (and tested) on any platform, on
// bytes or on UTF-16 units as the system keeps them (so that an entry reaches
// the file system unconverted).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::launcher {

// Windows rules: entries separated by ';'; a double quote switches quoting
// on and off and is dropped; a ';' inside quotes belongs to the entry; white
// space is kept; empty entries are kept (n separators give n + 1 entries).
std::vector<std::string> split_path_list_windows(std::string_view list);
std::vector<std::wstring> split_path_list_windows(std::wstring_view list);

// POSIX rules: entries separated by ':', nothing else special; empty
// entries are kept.
std::vector<std::string> split_path_list_posix(std::string_view list);
std::vector<std::wstring> split_path_list_posix(std::wstring_view list);

}  // namespace velmora::launcher
