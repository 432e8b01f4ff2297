// Whose listener would take a loopback connection, from /proc: the kernel's
// table of TCP sockets (/proc/net/tcp, tcp6) gives each listener's address,
// owner uid and inode; a process holds the socket when one of its
// descriptors links to "socket:[inode]".
#include "platform/net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "platform/linux/process_tree_linux.h"

namespace velmora::platform {
namespace {

constexpr const char* kListenState = "0A";

struct Listener {
    unsigned long long inode = 0;
    unsigned uid = 0;
};

// The address as /proc prints it: each 32-bit word of the address in
// network order, read as a host-order integer and printed in hex.
std::string proc_address_text(const unsigned char* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", word);
        text += hex;
    }
    return text;
}

// The local addresses, as /proc prints them, of the listeners that could
// take a connection to `numeric`: the address itself and the wildcards
// that cover it (an IPv6 wildcard listener may take IPv4 too).
std::array<std::set<std::string>, 2> covering_addresses(const std::string& numeric) {
    std::array<std::set<std::string>, 2> out;  // [0]: tcp, [1]: tcp6
    const unsigned char zero[16] = {};
    out[1].insert(proc_address_text(zero, 16));
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1) {
        out[0].insert(proc_address_text(reinterpret_cast<const unsigned char*>(&v4), 4));
        out[0].insert(proc_address_text(zero, 4));
        unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        std::memcpy(mapped + 12, &v4, 4);
        out[1].insert(proc_address_text(mapped, 16));
    } else if (inet_pton(AF_INET6, numeric.c_str(), &v6) == 1) {
        out[1].insert(proc_address_text(v6.s6_addr, 16));
    }
    return out;
}

void add_listeners(const char* table, const std::set<std::string>& addresses, std::uint16_t port,
                   std::vector<Listener>& out) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    char port_hex[5];
    std::snprintf(port_hex, sizeof port_hex, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        std::string timeout;
        unsigned long long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != kListenState) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos || local.substr(colon + 1) != port_hex) continue;
        if (!addresses.count(local.substr(0, colon))) continue;
        out.push_back({inode, uid});
    }
}

// The socket inodes among a process's descriptors (only processes of our
// own user can be read).
void add_socket_inodes(std::uint32_t pid, std::set<unsigned long long>& out) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1) out.insert(inode);
    }
    closedir(dir);
}

std::string process_name(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The process whose descriptor a listener is, when we may look (our own
// user's processes only).
std::optional<std::uint32_t> process_holding(const Listener& listener) {
    std::optional<std::uint32_t> found;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            std::set<unsigned long long> inodes;
            add_socket_inodes(static_cast<std::uint32_t>(pid), inodes);
            if (inodes.count(listener.inode)) {
                found = static_cast<std::uint32_t>(pid);
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

// Who holds a foreign listener: its process, else its owner's uid.
std::string holder_of(const Listener& listener) {
    if (const auto pid = process_holding(listener)) {
        const std::string name = process_name(*pid);
        return "pid " + std::to_string(*pid) + (name.empty() ? std::string() : " (" + name + ")");
    }
    return "user " + std::to_string(listener.uid);
}

}  // namespace

ListenerOwner loopback_listener_owner(const std::string& numeric_address, std::uint16_t port, ProcessTreeId tree) {
    const auto addresses = covering_addresses(numeric_address);
    std::vector<Listener> listeners;
    add_listeners("/proc/net/tcp", addresses[0], port, listeners);
    add_listeners("/proc/net/tcp6", addresses[1], port, listeners);
    if (listeners.empty()) return {};

    std::set<unsigned long long> ours;
    if (tree.value != 0)
        for (std::uint32_t pid : live_processes_below(static_cast<std::uint32_t>(tree.value)))
            add_socket_inodes(pid, ours);
    for (const Listener& listener : listeners)
        if (!ours.count(listener.inode)) return {ListenerOwner::Kind::other, holder_of(listener)};
    return {ListenerOwner::Kind::tree, {}};
}

std::optional<std::string> loopback_port_holder(std::uint16_t port) {
    const auto addresses = covering_addresses("127.0.0.1");
    std::vector<Listener> listeners;
    add_listeners("/proc/net/tcp", addresses[0], port, listeners);
    add_listeners("/proc/net/tcp6", addresses[1], port, listeners);
    for (const Listener& listener : listeners) {
        const auto pid = process_holding(listener);
        if (!pid) continue;
        // The executable's name; the kernel's short name (15 bytes at
        // most) when the link cannot be read.
        char target[4096];
        const std::string exe = "/proc/" + std::to_string(*pid) + "/exe";
        const ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
        if (n > 0) {
            const std::string path(target, static_cast<std::size_t>(n));
            const std::string name = path.substr(path.find_last_of('/') + 1);
            if (!name.empty()) return name;
        }
        if (std::string name = process_name(*pid); !name.empty()) return name;
    }
    return std::nullopt;
}

}  // namespace velmora::platform
