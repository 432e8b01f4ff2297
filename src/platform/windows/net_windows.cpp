// Loopback TCP on Windows through Winsock.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {
namespace {

// Winsock needs WSAStartup once per process before any socket call.
bool winsock_ready() {
    // The function-local static runs WSAStartup on the first call only, and C++ makes that
    // initialisation thread-safe. The result is cached, so a failure is never retried and every
    // later call reports it.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Owns one socket and closes it on destruction. Copying is deleted so that only one owner ever
// closes it; new_socket returns a prvalue, so no copy or move is needed.
class Socket {
public:
    explicit Socket(SOCKET s) : s_(s) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    SOCKET get() const { return s_; }
    bool valid() const { return s_ != INVALID_SOCKET; }

private:
    SOCKET s_;
};

// Not inheritable: a socket handle must never reach the server child.
Socket new_socket(int family) {
    return Socket(WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// Connects with a deadline. It switches the socket to non-blocking mode, waits in select until the
// socket is writable or failed, and reads SO_ERROR for the outcome. It then restores blocking mode
// for the later send and recv. A 2500 ms timeout becomes tv_sec 2 and tv_usec 500000.
bool connect_within(SOCKET s, const sockaddr* addr, int len, std::chrono::milliseconds timeout) {
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return false;
    if (connect(s, addr, len) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{};
        tv.tv_sec = static_cast<long>(timeout.count() / 1000);
        tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
        // select returns 0 on timeout. Winsock reports a failed non-blocking connect in the except
        // set, and ignores the first argument.
        if (select(0, nullptr, &writable, &failed, &tv) <= 0 || FD_ISSET(s, &failed)) return false;
        int error = 0;
        int error_len = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &error_len) != 0 || error != 0)
            return false;
    }
    u_long blocking = 0;
    return ioctlsocket(s, FIONBIO, &blocking) == 0;
}

}  // namespace

// Binding port 0 lets the system pick a free port, which getsockname reads back. The socket closes
// on return, so the port is known to be free only at that moment. A result of 0 means any step
// failed.
std::uint16_t free_loopback_port() {
    if (!winsock_ready()) return 0;
    Socket s = new_socket(AF_INET);
    if (!s.valid()) return 0;
    sockaddr_in addr = loopback(0);
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    if (listen(s.get(), 1) != 0) return 0;
    int len = sizeof addr;
    if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

bool loopback_port_is_free(std::uint16_t port) {
    if (port == 0 || !winsock_ready()) return false;
    Socket s = new_socket(AF_INET);
    if (!s.valid()) return false;
    // Exclusive: a bind that would share the port with a live listener fails,
    // as node's own listen would.
    BOOL on = TRUE;
    setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr = loopback(port);
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // Both bind and listen must succeed. The socket closes on return, so the port is released
    // again.
    return listen(s.get(), 1) == 0;
}

std::optional<std::string> exchange_once(const std::string& host, std::uint16_t port, std::string_view request,
                                         std::chrono::milliseconds connect_timeout,
                                         std::chrono::milliseconds read_timeout, std::size_t max_reply) {
    if (!winsock_ready()) return std::nullopt;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // The hints leave the family open, so the host may resolve to IPv4 or IPv6. A resolution
    // failure or an empty list gives nullopt.
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return std::nullopt;
    // The first address only.
    Socket s = new_socket(found->ai_family);
    const bool connected =
        s.valid() && connect_within(s.get(), found->ai_addr, static_cast<int>(found->ai_addrlen), connect_timeout);
    // The list is freed only after connecting, because ai_addr points into it.
    freeaddrinfo(found);
    if (!connected) return std::nullopt;

    // On Winsock, SO_RCVTIMEO takes a DWORD of milliseconds, not a timeval. The result of
    // setsockopt is not checked.
    const DWORD timeout_ms = static_cast<DWORD>(read_timeout.count());
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);

    std::size_t sent = 0;
    // send may take only part of the request, so the loop sends the rest until every byte is out.
    // Any error ends the exchange with nullopt.
    while (sent < request.size()) {
        const int n = send(s.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }
    // A single recv reads at most max_reply bytes, so a reply that arrives in pieces yields only
    // its first piece. A timeout, error or closed connection gives an empty string rather than
    // nullopt.
    std::string reply(max_reply, '\0');
    const int n = recv(s.get(), reply.data(), static_cast<int>(reply.size()), 0);
    reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return reply;
}

// The listener's process from the system's TCP table, then its image name.
std::optional<std::string> loopback_port_holder(std::uint16_t port) {
    ULONG size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    // The first call only learns the needed size. The extra 1 KiB covers listeners added before
    // the second call.
    std::vector<unsigned char> buffer(size + 1024);
    size = static_cast<ULONG>(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
        return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // Rows hold the port in network order, so ntohs converts it back before comparing, and pid
        // 0 rows are skipped. Only the IPv4 table is read. The first holder that cannot be opened
        // or named ends the search with nullopt.
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port || row.dwOwningPid == 0) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid);
        if (!process) return std::nullopt;
        wchar_t image[MAX_PATH * 2];
        DWORD length = MAX_PATH * 2;
        const BOOL named = QueryFullProcessImageNameW(process, 0, image, &length);
        CloseHandle(process);
        if (!named) return std::nullopt;
        // length now holds the number of characters written. The name is whatever follows the last
        // slash or backslash, so C:\Tools\node.exe gives node.exe.
        std::wstring path(image, length);
        const auto slash = path.find_last_of(L"\\/");
        const std::string name = windows::utf8_from_wide(slash == std::wstring::npos ? path : path.substr(slash + 1));
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

}  // namespace velmora::platform
