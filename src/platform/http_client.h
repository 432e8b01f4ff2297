// HTTP GET for the update service: libcurl on Linux, WinHTTP on Windows.
// Each call builds a fresh client: own User-Agent, no time limit, the
// system's proxy settings, certificate and host-name checks unless relaxed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace velmora::platform {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user_agent;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // An https request may be redirected to plain http only when insecure
    // transport was allowed on purpose; otherwise such a redirect is not
    // followed.
    bool allow_insecure_transport = false;
};

struct HttpResponse {
    int status = 0;
    std::string reason;  // reason phrase of the final status line
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer
    std::string body;
};

// Called once the final answer's status and headers are known, before any of
// the body arrives; receives the announced Content-Length, if any.
using HttpHeadersSeen = std::function<void(const HttpResponse&, std::optional<std::uint64_t> content_length)>;

// GET, following redirects by the client's own rules. Fails only when no
// answer arrives or the body cannot be read; any status is a result.
Result<HttpResponse> http_get(const HttpRequest& request, const HttpHeadersSeen& on_headers = {});

}  // namespace velmora::platform
