#include "platform/http_body.h"

#include <algorithm>

#include "common/ascii.h"

namespace velmora::platform {

std::optional<std::uint64_t> content_length(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        if (!equals_ascii_case_blind(name, "content-length")) continue;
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

std::string stalled_text(std::chrono::milliseconds stall_limit) {
    return "no data arrived for " + std::to_string(stall_limit.count()) + " ms";
}

}  // namespace velmora::platform
