// The two uses of TCP over the loopback interface: picking a free port for
// the server, and one short request/response exchange for the probe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace velmora::platform {

// Binds a listener to 127.0.0.1:0, reads the port the system chose and
// closes it. 0 when binding or reading the address fails.
std::uint16_t free_loopback_port();

// True when a listener could be bound to 127.0.0.1:port right now, the way a
// server binds it (connections of an earlier run that are only winding down
// do not count as taken).
bool loopback_port_is_free(std::uint16_t port);

// The name of the program listening on `port` of the loopback interface
// (or of every interface), as the system tells it ("node", "python3.exe");
// nullopt when there is none or the system does not say.
std::optional<std::string> loopback_port_holder(std::uint16_t port);

// Resolves `host` (an address or a name; the first address is used),
// connects within `connect_timeout`, sends `request` in full, then receives
// once, at most `max_reply` bytes, waiting at most `read_timeout` (an error
// or time-out there gives an empty reply). nullopt when there is no address,
// the connection fails or the send fails.
std::optional<std::string> exchange_once(const std::string& host, std::uint16_t port, std::string_view request,
                                         std::chrono::milliseconds connect_timeout,
                                         std::chrono::milliseconds read_timeout, std::size_t max_reply);

// The first address `host` resolves to (an address or a name), as numeric
// text ("127.0.0.1", "::1"), and whether it is a loopback address; nullopt
// when there is none.
struct ResolvedAddress {
    std::string numeric;
    bool loopback = false;
};
std::optional<ResolvedAddress> resolve_first_address(const std::string& host, std::uint16_t port);

// Who would take a TCP connection to `numeric_address`:`port` (a loopback
// address as resolve_first_address gives it): every listener bound to that
// address or to a wildcard covering it. `tree` when each of them belongs to
// the child's process tree (Linux: the listening socket's inode is among
// the descriptors of the tree's processes; Windows: its owning pid is one of
// the job's processes); `other` when any does not, with who holds it as far
// as the system tells ("pid 4242 (python3)", "user 1001", or empty);
// `unknown` when the system does not say who holds one (Windows reports
// owner pid 0: Wine, which keeps sockets in its server process).
struct ListenerOwner {
    enum class Kind { none, tree, other, unknown };
    Kind kind = Kind::none;
    std::string holder;
};
ListenerOwner loopback_listener_owner(const std::string& numeric_address, std::uint16_t port, ProcessTreeId tree);

}  // namespace velmora::platform
