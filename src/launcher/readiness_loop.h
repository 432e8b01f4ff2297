// Waiting for the started server: every 250 ms, has the child ended, has it
// written runtime.json, does its url answer? Gives up after 25 seconds.
// The clock, the sleep and each question are passed in, so the loop's
// timing can be tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora::launcher {

inline constexpr std::chrono::milliseconds kReadinessPollInterval{250};
inline constexpr std::chrono::seconds kReadinessTimeout{25};

struct ReadinessSteps {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // The exit status text when the child has ended; nullopt while it runs,
    // when the question fails, or when there is no child any more.
    std::function<std::optional<std::string>()> child_exit_status;
    // The url member of runtime.json; nullopt when unreadable or absent.
    std::function<std::optional<std::string>()> runtime_url;
    // The readiness probe (server_answers).
    std::function<bool(const std::string& url)> answers;
};

// Runs passes until the server answers (the result is its url), the child
// ends, or the time is up; the failure texts name the log file.
Result<std::string> wait_until_ready(std::chrono::steady_clock::time_point start, const ReadinessSteps& steps,
                                     std::string_view log_path_text);

// The explicit port of an http url whose host is 127.0.0.1, as the URL
// parser reads it (the navigation guard's reading); nullopt for any other
// url, and for port 80, which an http url never spells.
std::optional<std::uint16_t> loopback_port_of(std::string_view url);

}  // namespace velmora::launcher
