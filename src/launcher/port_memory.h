// The server port kept between starts. The page's origin includes the port,
// and the web view keeps cookies and storage per origin: the same port at
// every start means the same storage.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/server_stop.h"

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
    // True while the server of an earlier run of ours still runs (it may
    // still hold the kept port while it ends). Unset: never.
    std::function<bool()> previous_server_runs;
    // Waits about this long between looks at a busy kept port. Unset: none.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// How long a kept port held by our own previous server is waited for.
inline constexpr std::chrono::milliseconds kPreviousServerWait = kStopGrace + std::chrono::seconds(2);

struct PortChoice {
    std::uint16_t port = 0;  // 0 when the system has none
    // Set when the kept port was busy and this run uses another one, which
    // is not kept: the data stored under the kept port stays the app's.
    std::optional<std::uint16_t> busy_kept_port;
};

// The port kept in `file` when it is free. While our own previous server
// still runs, the kept port is waited for, up to kPreviousServerWait. A kept
// port that stays busy gives a port from the system for this run only; the
// file keeps the kept one, so the next start goes back to it. Without a kept
// port the system's is kept (best effort; a failure to write only costs the
// next start its storage).
PortChoice choose_server_port(const std::filesystem::path& file, const PortSources& sources);

// The notice for a busy kept port; `holder` is the program the system names
// as its listener, empty when it does not tell.
std::string busy_port_text(std::uint16_t kept_port, std::string_view holder);

}  // namespace velmora::launcher
