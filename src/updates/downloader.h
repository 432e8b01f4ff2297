// The download operation: fetch the package an update record points to and
// verify it. Nothing is written to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "updates/update_record.h"

namespace velmora::updates {

struct DownloadOptions {
    // The update service's own; empty means the one the check sends for the
    // record's current version.
    std::string user_agent;
    std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
    // Warning-level diagnostics (a download over plain http); the program
    // installs no logger, so by default they go nowhere.
    std::function<void(const std::string&)> warn;
    // As the package arrives, on the downloading thread (see HttpRequest's
    // on_progress); false stops the download.
    std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total, bool head_known)> on_progress;
    // Once the whole package is in, before it is verified; false stops the
    // download there.
    std::function<bool()> on_verifying;
};

// The failure of a download that on_progress or on_verifying stopped.
inline constexpr const char* kDownloadStoppedText = "the download was stopped";

// The package is held whole in memory and verified twice; a larger answer
// fails the download rather than the machine.
inline constexpr std::uint64_t kPackageByteLimit = 256ull * 1024 * 1024;

// The request headers: the extra ones, plus Accept: application/octet-stream
// unless they already hold an Accept header (in any letter case).
std::vector<std::pair<std::string, std::string>> download_headers(
    const std::vector<std::pair<std::string, std::string>>& extra);

// The whole verified package, or a failure.
Result<std::string> download_update(const UpdateRecord& record, const DownloadOptions& options);

}  // namespace velmora::updates
