// The readiness probe and the port the server is started on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/port_memory.h"

namespace velmora::launcher {

// True when a raw HTTP/1.1 GET to the url is answered, within the time-outs,
// with a reply that begins with "HTTP/1.1 200".
bool server_answers(std::string_view url);

// A port the system has just handed out on 127.0.0.1, or 0.
std::uint16_t free_port();

// The port to start the server on, as choose_server_port decides with the
// port kept in the data folder; `previous_server_runs` tells whether the
// server of an earlier run still runs.
PortChoice free_port(const std::filesystem::path& data_folder, std::function<bool()> previous_server_runs);

}  // namespace velmora::launcher
