// The readiness probe and the port the server is started on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "launcher/port_memory.h"

namespace velmora::launcher {

// True when a raw HTTP/1.1 GET to the url is answered, within the time-outs,
// with a reply that begins with "HTTP/1.1 200"; with a token, the request
// carries it as the velmora_token cookie. Asks nothing about who listens:
// the readiness probe is probe_child_server.
bool server_answers(std::string_view url, std::string_view token = {});

struct ProbeResult {
    enum class Kind {
        answered,  // the listener replied "HTTP/1.1 200"
        silent,    // no listener, no such reply, or the url is not probed
        refused,   // not connected: the address is not loopback, or the
                   // port is held by a listener outside the child's tree
    };
    Kind kind = Kind::silent;
    std::string holder;  // for `refused`: who holds the port, when known
    // The system does not tell who holds the port (Wine): the probe went
    // out without the token.
    bool owner_unknown = false;
};

// The readiness probe: resolves the url's host once and connects only when
// that address is loopback and every listener that could take the
// connection belongs to the child's process tree; then as server_answers.
// Nothing is sent to any other listener. Where the system does not tell
// who listens, the probe is sent without the token.
ProbeResult probe_child_server(std::string_view url, platform::ProcessTreeId tree, std::string_view token);

// A port the system has just handed out on 127.0.0.1, or 0.
std::uint16_t free_port();

// The port to start the server on, as choose_server_port decides with the
// port kept in the data folder; `previous_server_runs` tells whether the
// server of an earlier run still runs.
PortChoice free_port(const std::filesystem::path& data_folder, std::function<bool()> previous_server_runs);

}  // namespace velmora::launcher
