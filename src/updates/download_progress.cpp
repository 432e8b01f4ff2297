#include "updates/download_progress.h"

namespace velmora::updates {
namespace {

// Bytes as megabytes with one decimal, rounded to the nearest tenth.
std::string megabytes(std::uint64_t bytes) {
    const std::uint64_t tenths = bytes / 100'000 + (bytes % 100'000 >= 50'000 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::string download_progress_text(std::uint64_t received, std::optional<std::uint64_t> total) {
    const std::string head = "Downloading the update: ";
    if (!total) return head + megabytes(received) + " MB";
    std::uint64_t percent = 100;
    if (*total > 0 && received < *total) {
        // received * 100 cannot overflow below the package limit, but a
        // server may announce anything: divide first when it would.
        percent = received <= UINT64_MAX / 100 ? received * 100 / *total : received / (*total / 100 + 1);
        if (percent > 100) percent = 100;
    }
    return head + std::to_string(percent) + " % (" + megabytes(received) + " of " + megabytes(*total) + " MB)";
}

bool ProgressThrottle::due(std::chrono::steady_clock::time_point now, const std::string& text) {
    if (text == last_text_) return false;
    if (last_shown_ && now - *last_shown_ < kProgressInterval) return false;
    last_shown_ = now;
    last_text_ = text;
    return true;
}

bool DownloadCancel::cancel() {
    State expected = State::downloading;
    return state_.compare_exchange_strong(expected, State::cancelled);
}

bool DownloadCancel::start_verifying() {
    State expected = State::downloading;
    return state_.compare_exchange_strong(expected, State::verifying);
}

}  // namespace velmora::updates
