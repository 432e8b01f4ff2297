/*
 * Loopback TCP helpers over POSIX sockets: choosing a free loopback port, testing whether a port
 * can still be bound, naming the executable that listens on a port, and one request and reply
 * exchange with a host. Socket closes its descriptor when it leaves scope, so every early return
 * releases it. exchange_once connects through connect_within, and loopback_port_holder reads the
 * kernel's TCP tables through listening_inodes before searching processes' descriptors.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <cstring>

namespace velmora::platform {
namespace {

// Owns one descriptor and closes it in the destructor; a negative one, as socket() returns on
// failure, is left alone. Copying is deleted so the descriptor is closed once.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Makes the socket non-blocking so connect returns at once, waits up to `timeout` for it to become
// writable, then reads SO_ERROR, because a refused connection also wakes poll. On success the old
// flags are restored so later send and recv block again.
bool connect_within(int fd, const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    if (connect(fd, addr, len) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = poll(&p, 1, static_cast<int>(timeout.count()));
        } while (r < 0 && errno == EINTR);
        // Zero means the timeout ran out before the connection finished; a negative value is a
        // poll error.
        if (r <= 0) return false;
        int error = 0;
        socklen_t error_len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0 || error != 0) return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

std::uint16_t free_loopback_port() {
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    if (listen(s.fd(), 1) != 0) return 0;
    socklen_t len = sizeof addr;
    if (getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

bool loopback_port_is_free(std::uint16_t port) {
    if (port == 0) return false;
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return false;
    // Servers (node among them) bind with SO_REUSEADDR, so a port whose
    // last connections are in TIME_WAIT is free for them; a live listener
    // still makes the bind fail.
    int on = 1;
    if (setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    return listen(s.fd(), 1) == 0;
}

namespace {

// Inodes of the sockets listening on `port` (any address), from the
// kernel's tables: "sl local rem st ... uid timeout inode".
std::vector<std::string> listening_inodes(std::uint16_t port) {
    std::vector<std::string> inodes;
    char wanted[8];
    // Example: port 3000 gives ":0BB8", compared with the last five characters of a local field
    // such as "0100007F:0BB8", whatever the address before it.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            const bool on_port = local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0;
            if (on_port && state == "0A" && inode != "0") inodes.push_back(inode);  // 0A: LISTEN
        }
    }
    return inodes;
}

}  // namespace

// Gives the name of the first readable process, in /proc order, that holds a descriptor to any of
// those listeners; nullopt when there is no listener or no holder could be read.
std::optional<std::string> loopback_port_holder(std::uint16_t port) {
    const auto inodes = listening_inodes(port);
    if (inodes.empty()) return std::nullopt;
    std::vector<std::string> targets;
    for (const auto& inode : inodes) targets.push_back("socket:[" + inode + "]");
    // Only processes whose descriptors can be read (this user's) can tell.
    std::error_code ec;
    // Errors go into error_code objects instead of exceptions: a process may exit during the scan
    // or have unreadable descriptors, and either just skips that entry.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_ec;
        for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            const auto target = std::filesystem::read_symlink(fd.path(), link_ec).string();
            if (link_ec || std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
            // The executable's name; the kernel's short name (15 bytes at
            // most) when the link cannot be read.
            std::error_code exe_ec;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", exe_ec).filename().string();
            if (!exe_ec && !exe.empty()) return exe;
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (!name.empty()) return name;
        }
    }
    return std::nullopt;
}

// Connects to the first resolved address within connect_timeout, sends all of `request`, then
// makes a single recv of at most max_reply bytes, waiting up to read_timeout. Only the part of the
// reply that had arrived by then is returned.
std::optional<std::string> exchange_once(const std::string& host, std::uint16_t port, std::string_view request,
                                         std::chrono::milliseconds connect_timeout,
                                         std::chrono::milliseconds read_timeout, std::size_t max_reply) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
    // The first address only.
    Socket s(socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    bool connected = s.fd() >= 0 && connect_within(s.fd(), found->ai_addr, found->ai_addrlen, connect_timeout);
    freeaddrinfo(found);
    if (!connected) return std::nullopt;

    timeval tv{};
    tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
    setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // best effort

    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error rather than a SIGPIPE
        // that would end the process.
        ssize_t n = send(s.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }

    std::string reply(max_reply, '\0');
    ssize_t n;
    do {
        n = recv(s.fd(), reply.data(), reply.size(), 0);
    } while (n < 0 && errno == EINTR);
    // A timeout, an error and a closed connection all give an empty string, not nullopt.
    reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return reply;
}

}  // namespace velmora::platform
