#include "launcher/server_probe.h"

#include <chrono>
#include <thread>

#include "launcher/port_memory.h"
#include "launcher/probe_request.h"
#include "platform/net.h"

namespace velmora::launcher {

namespace {
constexpr std::chrono::milliseconds kConnectTimeout{800};
constexpr std::chrono::milliseconds kReadTimeout{500};
constexpr std::size_t kReplyBytes = 32;
constexpr std::string_view kReadyStatus = "HTTP/1.1 200";
}  // namespace

bool server_answers(std::string_view url) {
    auto target = probe_target_of(url);
    if (!target) return false;
    auto address = split_host_port(target->host_part);
    if (!address) return false;
    auto reply = platform::exchange_once(address->first, address->second, probe_request(*target), kConnectTimeout,
                                         kReadTimeout, kReplyBytes);
    return reply && reply->size() >= kReadyStatus.size() && reply->compare(0, kReadyStatus.size(), kReadyStatus) == 0;
}

std::uint16_t free_port() { return platform::free_loopback_port(); }

PortChoice free_port(const std::filesystem::path& data_folder, std::function<bool()> previous_server_runs) {
    PortSources sources;
    sources.is_free = [](std::uint16_t port) { return platform::loopback_port_is_free(port); };
    sources.ask_system = [] { return free_port(); };
    sources.previous_server_runs = std::move(previous_server_runs);
    sources.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    sources.now = [] { return std::chrono::steady_clock::now(); };
    return choose_server_port(last_port_path(data_folder), sources);
}

}  // namespace velmora::launcher
