/*
 * Fetches the package an update record points to and verifies it before returning it. The request
 * takes its URL and certificate and transport leniencies from the record's settings, its headers,
 * user agent and callbacks from the options, and a size cap of kPackageByteLimit. A stop by
 * on_progress or on_verifying fails with kDownloadStoppedText, and any other failure fails with
 * its own message. Only a 2xx body that passes verify_package is returned.
 */
#include "updates/downloader.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/url.h"
#include "platform/http_client.h"
#include "updates/package_verification.h"
#include "updates/update_check.h"

namespace velmora::updates {
namespace {

// A URL that does not parse counts as not https.
bool is_https(const std::string& url) {
    auto parsed = parse_url(url);
    return parsed && parsed->scheme == "https";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> download_headers(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    auto headers = extra;
    // Matched in any letter case, so a caller's "accept" header keeps its own value and no second
    // Accept is added.
    const bool has_accept = std::any_of(headers.begin(), headers.end(),
                                        [](const auto& h) { return equals_ascii_case_blind(h.first, "Accept"); });
    if (!has_accept) headers.emplace_back("Accept", "application/octet-stream");
    return headers;
}

Result<std::string> download_update(const UpdateRecord& record, const DownloadOptions& options) {
    const UpdateSettings& settings = record.settings;
    if (!is_https(record.download_url) && !settings.dangerous_insecure_transport_protocol && options.warn)
        options.warn("downloading the update over an insecure connection: " + record.download_url);

    platform::HttpRequest request;
    request.url = record.download_url;
    request.headers = download_headers(options.headers);
    request.user_agent = options.user_agent;
    if (request.user_agent.empty()) {
        // Falls back to the check's user agent only when the record's current version parses;
        // otherwise the user agent stays empty.
        if (auto current = parse_semver(record.current_version)) request.user_agent = updater_user_agent(*current);
    }
    request.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
    request.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
    request.allow_insecure_transport = settings.dangerous_insecure_transport_protocol;
    request.max_body_bytes = kPackageByteLimit;
    request.on_progress = options.on_progress;

    // The client appends the body chunk by chunk to one buffer, reserved to
    // the announced length, so a large package is not copied while it grows.
    auto response = platform::http_get(request);
    // The client's stop text is mapped to kDownloadStoppedText, so callers see the same failure
    // whichever callback stopped the download.
    if (!response && response.message() == platform::kHttpStoppedText) return fail(kDownloadStoppedText);
    if (!response) return fail("the download failed: " + response.message());
    // For example, a 404 with reason "Not Found" fails as "the download failed with status 404 Not
    // Found".
    if (response->status < 200 || response->status > 299)
        return fail("the download failed with status " + std::to_string(response->status) +
                    (response->reason.empty() ? "" : " " + response->reason));

    std::string package = std::move(response->body);
    // Asked once the whole body is in and before verification, so a false answer here drops a
    // complete package unverified.
    if (options.on_verifying && !options.on_verifying()) return fail(kDownloadStoppedText);
    if (auto verified = verify_package(package, record); !verified)
        return fail("the downloaded package did not verify: " + verified.message());
    return package;
}

}  // namespace velmora::updates
