#include "launcher/runtime_json.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/outside_json.h"
#include "common/utf8.h"

namespace velmora::launcher {
namespace fs = std::filesystem;

std::optional<RuntimeInfo> parse_runtime_json(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    auto parsed = parse_outside_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& doc = *parsed;

    RuntimeInfo info;
    if (auto it = doc.find("url"); it != doc.end() && it->is_string()) info.url = it->get<std::string>();
    // Only a non-negative integer literal is a pid: text, negatives, fractions
    // and integers too large for 64 bits (parsed as floating point) are not.
    if (auto it = doc.find("pid"); it != doc.end() && it->is_number_unsigned())
        info.pid = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    return info;
}

std::optional<RuntimeInfo> read_runtime_json(const fs::path& file) {
    std::string text;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        // The stream buffer throws on read errors (a folder, say) whatever
        // the stream's exception mask.
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return parse_runtime_json(text);
}

fs::path runtime_json_path(const fs::path& data_folder) { return data_folder / "runtime.json"; }
fs::path server_log_path(const fs::path& data_folder) { return data_folder / "server.log"; }

}  // namespace velmora::launcher
