// The server port kept between starts. The page's origin includes the port,
// and the web view keeps cookies and storage per origin: the same port at
// every start means the same storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace velmora::launcher {

// data folder joined with "last-port".
std::filesystem::path last_port_path(const std::filesystem::path& data_folder);

// The port kept in the file: decimal digits, 1 to 65535, optionally followed
// by a line end. nullopt for a missing or malformed file.
std::optional<std::uint16_t> read_last_port(const std::filesystem::path& file);

struct PortSources {
    // True when the port can be listened on at 127.0.0.1 right now.
    std::function<bool(std::uint16_t)> is_free;
    // A port the system hands out on 127.0.0.1, or 0 on failure.
    std::function<std::uint16_t()> ask_system;
};

// The port kept in `file` when it is free, otherwise a new one from the
// system, which is then kept (best effort; a failure to write only costs
// the next start its storage). 0 when the system has none.
std::uint16_t choose_server_port(const std::filesystem::path& file, const PortSources& sources);

}  // namespace velmora::launcher
