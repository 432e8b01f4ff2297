#include "launcher/readiness_loop.h"

#include "common/url.h"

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
    // Read as the window will read it: "127.0.0.1:" elsewhere in the text (a
    // query naming another address, say) is no port of the server's.
    auto parsed = parse_url(url);
    if (!parsed || parsed->scheme != "http" || parsed->host != "127.0.0.1") return std::nullopt;
    return parsed->port;
}

}  // namespace velmora::launcher
