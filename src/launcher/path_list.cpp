/*
 * Splits PATH-style lists by Windows or POSIX rules, each rule written once as a template over the
 * character type so byte and UTF-16 lists share code.
 */
#include "launcher/path_list.h"

namespace velmora::launcher {
namespace {

template <class Char>
std::vector<std::basic_string<Char>> split_windows(std::basic_string_view<Char> list) {
    std::vector<std::basic_string<Char>> entries;
    std::basic_string<Char> current;
    // A quote toggles quoting and is never copied: `"a;b";c` gives `a;b` and `c`.
    bool quoted = false;
    for (Char c : list) {
        if (c == Char('"')) {
            quoted = !quoted;
        } else if (c == Char(';') && !quoted) {
            entries.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last entry is pushed even when empty, so an empty list gives one empty entry and `a;`
    // gives `a` and an empty one.
    entries.push_back(std::move(current));
    return entries;
}

template <class Char>
std::vector<std::basic_string<Char>> split_posix(std::basic_string_view<Char> list) {
    std::vector<std::basic_string<Char>> entries;
    std::size_t start = 0;
    for (;;) {
        // Each colon ends an entry: `a::b` gives `a`, an empty entry, and `b`.
        std::size_t colon = list.find(Char(':'), start);
        if (colon == std::basic_string_view<Char>::npos) {
            entries.emplace_back(list.substr(start));
            return entries;
        }
        entries.emplace_back(list.substr(start, colon - start));
        start = colon + 1;
    }
}

}  // namespace

std::vector<std::string> split_path_list_windows(std::string_view list) { return split_windows(list); }
std::vector<std::wstring> split_path_list_windows(std::wstring_view list) { return split_windows(list); }
std::vector<std::string> split_path_list_posix(std::string_view list) { return split_posix(list); }
std::vector<std::wstring> split_path_list_posix(std::wstring_view list) { return split_posix(list); }

}  // namespace velmora::launcher
