// The velmora.log line for a navigation the guard refused: scheme, host and
// port only. The path, query, fragment and any user name stay out, as they
// may carry a token or a user's data.
#pragma once

#include <string>
#include <string_view>

namespace velmora::launcher {

// "navigation refused: https://example.com:8443", "navigation refused:
// javascript:", or "navigation refused: an address that does not parse".
std::string refused_navigation_log_line(std::string_view reported_url);

}  // namespace velmora::launcher
