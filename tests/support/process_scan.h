// What the tests see of the machine's processes through /proc: whether a
// pid still runs, and which processes carry a marker in their environment
// however they were reparented.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace velmora::testing_support {

// Running and not a zombie.
inline bool process_alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

// Live processes whose environment holds exactly `entry` ("NAME=value").
inline std::vector<pid_t> processes_with_environment_entry(const std::string& entry) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(dir.path() / "environ", std::ios::binary);
        const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool match = false;
        for (std::size_t at = 0; at < env.size() && !match;) {
            std::size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            match = env.compare(at, end - at, entry) == 0;
            at = end + 1;
        }
        const pid_t pid = std::stoi(name);
        if (match && process_alive(pid)) found.push_back(pid);
    }
    return found;
}

}  // namespace velmora::testing_support
