// HTTP GET for the update service: libcurl on Linux, WinHTTP on Windows.
// Each call builds a fresh client: own User-Agent, an overall time limit
// only when asked for one, the system's proxy settings, certificate and
// host-name checks unless relaxed, and bounds on size, silence and pace
// (below).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace velmora::platform {

inline constexpr std::chrono::milliseconds kHttpStallLimit{60'000};
// The slowest pace a transfer may keep: fewer bytes than this in any window
// of this length fails it, so a peer that drips a byte now and then cannot
// hold a request open for ever.
inline constexpr std::uint64_t kHttpLowSpeedBytes = 1024;
inline constexpr std::chrono::milliseconds kHttpLowSpeedWindow{60'000};
// The most header bytes the Linux client takes for one request, redirects
// and interim answers included (WinHTTP keeps its own, smaller bound).
inline constexpr std::uint64_t kHttpHeaderByteLimit = 256 * 1024;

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
    // A body longer than this fails the request, as soon as the announced
    // length or the bytes received pass it: a hostile or broken endpoint
    // must not grow the buffer until memory runs out.
    std::uint64_t max_body_bytes = 4ull * 1024 * 1024;
    // Connecting, waiting for the answer or reading the body with no byte
    // for this long fails the request. A slow transfer that keeps moving is
    // never cut, however long it takes. Only tests shorten it.
    std::chrono::milliseconds stall_limit = kHttpStallLimit;
    // Asked on the calling thread as the transfer goes on: with each part of
    // the body and, with libcurl, about once a second while nothing arrives.
    // `received` counts the final answer's body so far, `total` is its
    // announced length; `head_known` is false until the final answer's head
    // is in. Returning false stops the transfer: the request then fails with
    // kHttpStoppedText.
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total, bool head_known)> on_progress;
    // Fewer than low_speed_bytes (head and body alike) in any
    // low_speed_window fails the request: a sliding window, not an average
    // over the transfer. Only tests change them.
    std::uint64_t low_speed_bytes = kHttpLowSpeedBytes;
    std::chrono::milliseconds low_speed_window = kHttpLowSpeedWindow;
    // When set, the whole request (connection, redirects, head and body)
    // must end within this time. Downloads of installers have none.
    std::optional<std::chrono::milliseconds> deadline;
};

inline constexpr const char* kHttpStoppedText = "the transfer was stopped";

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
// answer arrives, the body cannot be read, it passes max_body_bytes, the
// head passes kHttpHeaderByteLimit (Linux), the transfer stalls or falls
// below the low-speed rule, or the deadline passes; any status is a result.
Result<HttpResponse> http_get(const HttpRequest& request, const HttpHeadersSeen& on_headers = {});

}  // namespace velmora::platform
