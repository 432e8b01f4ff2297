/*
 * Helpers both HTTP backends share: a strict Content-Length parser, a capped reserve size, failure
 * texts, and a sliding-window low-speed check. LowSpeedRule keeps (time, running total) samples.
 * received adds bytes, then samples. broken samples too, and once a full window has passed since
 * the start, it compares the bytes received since the front sample with the threshold.
 */
#include "platform/http_body.h"

#include <algorithm>

#include "common/ascii.h"

namespace velmora::platform {

std::optional<std::uint64_t> content_length(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        if (!equals_ascii_case_blind(name, "content-length")) continue;
        // Only ASCII digits, and at most 19 of them: 9999999999999999999 fits in 64 bits, so
        // stoull cannot throw here, while signs, spaces or longer values give nullopt.
        if (value.empty() || value.size() > 19 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoull(value);
    }
    return std::nullopt;
}

std::size_t body_reserve_for(std::uint64_t announced_length) {
    constexpr std::uint64_t kMaxReserve = 512ull * 1024 * 1024;
    return static_cast<std::size_t>(std::min(announced_length, kMaxReserve));
}

std::string body_too_large_text(std::uint64_t max_body_bytes) {
    return "the answer is larger than the limit of " + std::to_string(max_body_bytes) + " bytes";
}

std::string head_too_large_text(std::uint64_t max_head_bytes) {
    return "the answer's head is larger than the limit of " + std::to_string(max_head_bytes) + " bytes";
}

std::string stalled_text(std::chrono::milliseconds stall_limit) {
    return "no data arrived for " + std::to_string(stall_limit.count()) + " ms";
}

std::string too_slow_text(std::uint64_t bytes, std::chrono::milliseconds window) {
    return "fewer than " + std::to_string(bytes) + " bytes arrived in " + std::to_string(window.count()) + " ms";
}

std::string overdue_text(std::chrono::milliseconds deadline) {
    return "the request did not end within " + std::to_string(deadline.count()) + " ms";
}

LowSpeedRule::LowSpeedRule(std::uint64_t bytes, std::chrono::milliseconds window, Clock::time_point start)
    : bytes_(bytes),
      window_(window),
      step_(std::max<Clock::duration>(std::chrono::milliseconds(1), window_ / 60)),
      start_(start) {
    samples_.emplace_back(start, 0);
}

// A sample holds the count as it was at its time, never a later one, so a
// window's base is never too high.
void LowSpeedRule::sample(Clock::time_point now) {
    if (now - samples_.back().first >= step_) samples_.emplace_back(now, total_);
    while (samples_.size() > 1 && samples_[1].first <= now - window_) samples_.pop_front();
}

void LowSpeedRule::received(std::uint64_t count, Clock::time_point now) {
    total_ += count;
    sample(now);
}

bool LowSpeedRule::broken(Clock::time_point now) {
    sample(now);
    if (now - start_ < window_) return false;
    // The bytes since the latest sample at or before now - window: at least
    // a full window's worth of time.
    return total_ - samples_.front().second < bytes_;
}

}  // namespace velmora::platform
