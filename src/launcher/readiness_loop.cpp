#include "launcher/readiness_loop.h"

namespace velmora::launcher {

Result<std::string> wait_until_ready(std::chrono::steady_clock::time_point start, const ReadinessSteps& steps,
                                     std::string_view log_path_text) {
    for (;;) {
        // Whole seconds only: a pass begun at 24.9 s still completes.
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(steps.now() - start);
        if (elapsed >= kReadinessTimeout)
            return fail("The Velmora server did not answer within 25 seconds. Details: " + std::string(log_path_text));

        steps.sleep(kReadinessPollInterval);

        if (auto status = steps.child_exit_status())
            return fail("The Velmora server stopped right away (" + *status + "). Details: " +
                        std::string(log_path_text));

        auto url = steps.runtime_url();
        if (!url) continue;
        if (!steps.answers(*url)) continue;
        return *url;
    }
}

std::optional<std::uint16_t> loopback_port_of(std::string_view url) {
    constexpr std::string_view marker = "127.0.0.1:";
    auto at = url.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(at + marker.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value = value * 10 + static_cast<std::uint32_t>(rest[i] - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace velmora::launcher
