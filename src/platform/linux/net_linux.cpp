#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::platform {
namespace {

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

std::optional<ResolvedAddress> resolve_first_address(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
    ResolvedAddress out;
    char text[INET6_ADDRSTRLEN] = {};
    if (found->ai_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        out.loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    } else if (found->ai_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        out.loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
    }
    freeaddrinfo(found);
    if (!text[0]) return std::nullopt;
    out.numeric = text;
    return out;
}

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
    reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return reply;
}

}  // namespace velmora::platform
