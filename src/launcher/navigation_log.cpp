/*
 * Builds the log line for a refused navigation from the parsed address, keeping only its scheme
 * and, when present, host and port.
 */
#include "launcher/navigation_log.h"

#include "common/url.h"

namespace velmora::launcher {

std::string refused_navigation_log_line(std::string_view reported_url) {
    constexpr std::string_view prefix = "navigation refused: ";
    auto url = parse_url(reported_url);
    if (!url) return std::string(prefix) + "an address that does not parse";
    std::string text = std::string(prefix) + url->scheme + ":";
    if (url->host) {
        text += "//" + *url->host;
        // The port is added only when the parser reports one in the address.
        if (url->port) text += ":" + std::to_string(*url->port);
    }
    return text;
}

}  // namespace velmora::launcher
