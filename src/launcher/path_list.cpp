#include "launcher/path_list.h"

namespace velmora::launcher {

std::vector<std::string> split_path_list_windows(std::string_view list) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    for (char c : list) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            entries.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    entries.push_back(std::move(current));
    return entries;
}

std::vector<std::string> split_path_list_posix(std::string_view list) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = list.find(':', start);
        if (colon == std::string_view::npos) {
            entries.emplace_back(list.substr(start));
            return entries;
        }
        entries.emplace_back(list.substr(start, colon - start));
        start = colon + 1;
    }
}

}  // namespace velmora::launcher
