// runtime.json: written by the server into the data folder, read by the
// readiness loop (url) and by stop_server (pid).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::launcher {

struct RuntimeInfo {
    std::optional<std::string> url;    // present only when a JSON string
    std::optional<std::uint32_t> pid;  // low 32 bits of a non-negative JSON integer
};

// nullopt unless the text is UTF-8 JSON whose top level is an object.
// Members of another type count as absent; other members are ignored.
std::optional<RuntimeInfo> parse_runtime_json(std::string_view text);

// Reads and parses the file; nullopt when it cannot be read or parsed.
std::optional<RuntimeInfo> read_runtime_json(const std::filesystem::path& file);

std::filesystem::path runtime_json_path(const std::filesystem::path& data_folder);
std::filesystem::path server_log_path(const std::filesystem::path& data_folder);

}  // namespace velmora::launcher
