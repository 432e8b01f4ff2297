// What both HTTP backends read from an answer's headers the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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
std::string head_too_large_text(std::uint64_t max_head_bytes);
std::string stalled_text(std::chrono::milliseconds stall_limit);
std::string too_slow_text(std::uint64_t bytes, std::chrono::milliseconds window);
std::string overdue_text(std::chrono::milliseconds deadline);

// The low-speed rule of a transfer: broken once fewer than `bytes` arrived
// in the `window` before a check (any window, not an average since the
// start). The count is sampled at most every 1/60 of the window and at each
// call, and a window is measured from the latest sample at or before its
// start: never shorter than asked, longer by at most the time between two
// calls or samples. Memory stays bounded however fast the bytes come.
class LowSpeedRule {
public:
    using Clock = std::chrono::steady_clock;

    LowSpeedRule(std::uint64_t bytes, std::chrono::milliseconds window, Clock::time_point start);

    void received(std::uint64_t count, Clock::time_point now);
    bool broken(Clock::time_point now);

private:
    void sample(Clock::time_point now);

    std::uint64_t bytes_;
    Clock::duration window_;
    Clock::duration step_;
    Clock::time_point start_;
    std::uint64_t total_ = 0;
    // (time, bytes received by then), oldest first, at least step_ apart;
    // the first is the latest at or before the start of the last window
    // judged.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace velmora::platform
