/*
 * Remembers the local server's port in a small file so each start reuses it, and picks the port
 * for this run. read_last_port validates the file strictly; choose_server_port prefers the kept
 * port, waits for our own earlier server to let go of it, and otherwise asks the system, writing
 * the file only when no port was kept.
 */
#include "launcher/port_memory.h"
#include "common/owner_only_file.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace velmora::launcher {

std::filesystem::path last_port_path(const std::filesystem::path& data_folder) { return data_folder / "last-port"; }

std::optional<std::uint16_t> read_last_port(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    // A port has at most five digits; a larger file is not ours.
    char buffer[16];
    in.read(buffer, sizeof buffer);
    text.assign(buffer, static_cast<std::size_t>(in.gcount()));
    // Sixteen bytes read means the file is too long to hold a port plus a line end.
    if (text.size() >= sizeof buffer) return std::nullopt;
    // Only one line end is stripped: "8080\r\n" becomes "8080", while "8080\n\n" keeps a newline
    // and is refused below.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    else if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // At most five digits, so stoul cannot overflow; 99999 is caught by the range check.
    unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

PortChoice choose_server_port(const std::filesystem::path& file, const PortSources& sources) {
    const auto kept = read_last_port(file);
    if (kept) {
        if (sources.is_free(*kept)) return {*kept, std::nullopt};
        // Our own previous server may still be ending: give it its time.
        if (sources.previous_server_runs && sources.sleep && sources.now) {
            const auto end = sources.now() + kPreviousServerWait;
            while (sources.previous_server_runs() && sources.now() < end) {
                sources.sleep(std::chrono::milliseconds(100));
                if (sources.is_free(*kept)) return {*kept, std::nullopt};
            }
            if (sources.is_free(*kept)) return {*kept, std::nullopt};
        }
        // Busy for good: another port for this run only.
        return {sources.ask_system(), kept};
    }
    const std::uint16_t fresh = sources.ask_system();
    if (fresh != 0) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        restrict_to_owner(file);
        out << fresh << '\n';
    }
    return {fresh, std::nullopt};
}

std::string busy_port_text(std::uint16_t kept_port, std::string_view holder) {
    return "Port " + std::to_string(kept_port) + ", where Velmora keeps this app's data, is in use by " +
           (holder.empty() ? std::string("another program") : std::string(holder)) +
           ". This run uses another port: data saved now will not appear at the next start.";
}

}  // namespace velmora::launcher
