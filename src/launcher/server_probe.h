// The readiness probe and the port the server is started on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::launcher {

// True when a raw HTTP/1.1 GET to the url is answered, within the time-outs,
// with a reply that begins with "HTTP/1.1 200".
bool server_answers(std::string_view url);

// A port the system has just handed out on 127.0.0.1, or 0.
std::uint16_t free_port();

// The port to start the server on: the one this installation used last (kept
// in the data folder) while it is free, else free_port(), which is kept.
std::uint16_t free_port(const std::filesystem::path& data_folder);

}  // namespace velmora::launcher
