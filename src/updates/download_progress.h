// What the window's notice shows while an accepted update downloads, how
// often it changes, and the download's Cancel: the user may stop the
// download until its verification starts, and not after.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::updates {

inline constexpr std::string_view kCancelDownloadLabel = "Cancel";
// At most this often the notice is given a new text: each change crosses to
// the UI thread and lays the window out again.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// "Downloading the update: 42 % (3.1 of 7.4 MB)", or with no announced
// length "Downloading the update: 3.1 MB" (MB of 1,000,000 bytes, one
// decimal; the percentage rounded down, never above 100).
std::string download_progress_text(std::uint64_t received, std::optional<std::uint64_t> total);

// Lets a new text through at most every kProgressInterval, and never the
// same text twice in a row.
class ProgressThrottle {
public:
    bool due(std::chrono::steady_clock::time_point now, const std::string& text);

private:
    std::optional<std::chrono::steady_clock::time_point> last_shown_;
    std::string last_text_;
};

// The download's one decision, taken by whichever comes first: the user's
// Cancel (UI thread) or the start of the verification (update thread).
class DownloadCancel {
public:
    // True when this stopped the download; false when the verification had
    // already started (or it was cancelled before).
    bool cancel();
    // True when the download may go on to its verification; false when the
    // user cancelled first.
    bool start_verifying();
    bool cancelled() const { return state_.load() == State::cancelled; }

private:
    enum class State { downloading, cancelled, verifying };
    std::atomic<State> state_{State::downloading};
};

}  // namespace velmora::updates
