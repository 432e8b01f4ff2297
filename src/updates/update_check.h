// The update client: asks the configured endpoints, one after another, for
// a release manifest and decides whether it offers an update.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/semver.h"
#include "updates/update_decision.h"
#include "updates/update_settings.h"

namespace velmora::updates {

// The User-Agent the update service sends: "velmora-updater/<version>".
std::string updater_user_agent(const SemVer& program_version);

// A manifest is a few hundred bytes of JSON; a larger answer is refused
// before it can exhaust memory.
inline constexpr std::uint64_t kManifestByteLimit = 4ull * 1024 * 1024;
// The whole request for a manifest ends within this time, redirects
// included, however the endpoint paces its answer.
inline constexpr std::chrono::milliseconds kManifestDeadline{120'000};

class UpdateClient {
public:
    // Blocks until every endpoint needed has answered; no state is kept
    // between calls.
    CheckOutcome check() const;

    const UpdateSettings& settings() const { return settings_; }
    const std::filesystem::path& executable() const { return executable_; }
    // How the copy at executable() was installed, read once when the client
    // is built: what the endpoint is told and which manifest entry is taken.
    const std::string& bundle_type() const { return bundle_type_; }

private:
    friend Result<UpdateClient> build_update_client(const UpdateSettings&, const SemVer&,
                                                    const std::optional<std::filesystem::path>&);
    UpdateSettings settings_;
    SemVer current_version_;
    std::filesystem::path executable_;
    std::string bundle_type_;
};

// Fails when no endpoint is configured or the executable path is unknown.
Result<UpdateClient> build_update_client(const UpdateSettings& settings, const SemVer& current_version,
                                         const std::optional<std::filesystem::path>& executable);

}  // namespace velmora::updates
