// What both HTTP backends read from an answer's headers the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform {

// The announced body length: the Content-Length header as an unsigned
// decimal number; nullopt when absent or unreadable.
std::optional<std::uint64_t> content_length(const std::vector<std::pair<std::string, std::string>>& headers);

// How much to reserve for a body of the announced length: the whole body,
// so a large download is never copied while it grows, but no more than a
// bound, so a hostile header cannot force a huge allocation up front.
std::size_t body_reserve_for(std::uint64_t announced_length);

// The failures of a request's bounds, worded alike by both backends.
std::string body_too_large_text(std::uint64_t max_body_bytes);
std::string stalled_text(std::chrono::milliseconds stall_limit);

}  // namespace velmora::platform
