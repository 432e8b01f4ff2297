/*
 * Checks whether the server at a url is ready and picks the port to start it on. Both probes parse
 * the url with probe_target_of and split_host_port. A failure there gives false, or a default
 * ProbeResult, which is silent. probe_child_server also resolves the host once, refuses
 * non-loopback addresses and ports held outside the child's tree, and only then lets exchange send
 * its single request. The data-folder free_port fills PortSources with platform calls, a real
 * sleep and the steady clock, and choose_server_port makes the choice.
 */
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
// Reply size handed to exchange_once; it has to be at least the 12 characters of kReadyStatus, or
// no reply could match.
constexpr std::size_t kReplyBytes = 32;
constexpr std::string_view kReadyStatus = "HTTP/1.1 200";

bool exchange(const std::string& host, std::uint16_t port, const ProbeTarget& target, std::string_view token) {
    auto reply = platform::exchange_once(host, port, probe_request(target, token), kConnectTimeout, kReadTimeout,
                                         kReplyBytes);
    // A missing reply, or one shorter than 12 characters, counts as no answer. Otherwise only the
    // first 12 characters are compared, so "HTTP/1.1 204" or "HTTP/1.0 200" fails.
    return reply && reply->size() >= kReadyStatus.size() && reply->compare(0, kReadyStatus.size(), kReadyStatus) == 0;
}
}  // namespace

bool server_answers(std::string_view url, std::string_view token) {
    auto target = probe_target_of(url);
    if (!target) return false;
    auto address = split_host_port(target->host_part);
    if (!address) return false;
    return exchange(address->first, address->second, *target, token);
}

ProbeResult probe_child_server(std::string_view url, platform::ProcessTreeId tree, std::string_view token) {
    auto target = probe_target_of(url);
    if (!target) return {};
    auto address = split_host_port(target->host_part);
    if (!address) return {};
    // Resolved once: the address judged is the address connected to.
    auto resolved = platform::resolve_first_address(address->first, address->second);
    if (!resolved) return {};
    // Refused before any connection; the holder text names the resolved numeric address.
    if (!resolved->loopback) return {ProbeResult::Kind::refused, resolved->numeric + " is not a loopback address"};
    const auto owner = platform::loopback_listener_owner(resolved->numeric, address->second, tree);
    // Nothing listens, so nothing is sent and the result stays silent.
    if (owner.kind == platform::ListenerOwner::Kind::none) return {};
    if (owner.kind == platform::ListenerOwner::Kind::other) return {ProbeResult::Kind::refused, owner.holder};
    // Unknown owner: the answer still tells readiness, but nothing secret
    // goes to a listener that may not be ours.
    const bool unknown = owner.kind == platform::ListenerOwner::Kind::unknown;
    ProbeResult result;
    result.owner_unknown = unknown;
    // Connects to the numeric address already judged rather than the host name, and with an
    // unknown owner passes an empty token.
    if (exchange(resolved->numeric, address->second, *target, unknown ? std::string_view{} : token))
        result.kind = ProbeResult::Kind::answered;
    return result;
}

std::uint16_t free_port() { return platform::free_loopback_port(); }

PortChoice free_port(const std::filesystem::path& data_folder, std::function<bool()> previous_server_runs) {
    PortSources sources;
    sources.is_free = [](std::uint16_t port) { return platform::loopback_port_is_free(port); };
    // The system fallback is the one-argument overload above.
    sources.ask_system = [] { return free_port(); };
    sources.previous_server_runs = std::move(previous_server_runs);
    // Sleep and clock are passed in as functions so choose_server_port can wait between its
    // checks.
    sources.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    sources.now = [] { return std::chrono::steady_clock::now(); };
    return choose_server_port(last_port_path(data_folder), sources);
}

}  // namespace velmora::launcher
