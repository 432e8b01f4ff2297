/*
 * Runs an update check by asking each configured endpoint in turn for a manifest until one yields
 * a valid one, then hands it to decide_update with the platform keys for the installed bundle
 * type. Transport failures and invalid manifests are remembered and the next endpoint is tried,
 * and non-success statuses are collected for the final message. A 204, an unreadable body or an
 * answer that is not JSON ends the check at once. build_update_client fixes the settings, version,
 * executable and bundle type that check() reads.
 */
#include "updates/update_check.h"

#include <nlohmann/json.hpp>

#include "common/outside_json.h"
#include "common/text_join.h"
#include "platform/http_client.h"
#include "updates/installed_kind.h"
#include "updates/release_manifest.h"
#include "updates/request_url.h"

namespace velmora::updates {

std::string updater_user_agent(const SemVer& program_version) {
    return "velmora-updater/" + program_version.to_string();
}

Result<UpdateClient> build_update_client(const UpdateSettings& settings, const SemVer& current_version,
                                         const std::optional<std::filesystem::path>& executable) {
    if (settings.endpoints.empty()) return fail("no update endpoint is configured");
    if (!executable || executable->empty()) return fail("the path of the executable is unknown");
    UpdateClient client;
    client.settings_ = settings;
    client.current_version_ = current_version;
    client.executable_ = *executable;
    client.bundle_type_ = installed_bundle_type(executable->parent_path());
    return client;
}

CheckOutcome UpdateClient::check() const {
    std::optional<Error> remembered;
    std::optional<ReleaseManifest> found;
    // Endpoints that answered with a status other than success, so that a
    // quiet failure still says why in velmora.log.
    std::vector<std::string> refusals;

    for (const std::string& endpoint : settings_.endpoints) {
        auto url = request_url(endpoint, current_version_, bundle_type_);
        // A URL template that cannot be filled in is a configuration error, so it ends the check
        // instead of trying the next endpoint.
        if (!url) return url.error();
        const std::string href = url->href();

        platform::HttpRequest request;
        request.url = href;
        request.headers = {{"Accept", "application/json"}};
        request.user_agent = updater_user_agent(current_version_);
        request.accept_invalid_certs = settings_.dangerous_accept_invalid_certs;
        request.accept_invalid_hostnames = settings_.dangerous_accept_invalid_hostnames;
        request.allow_insecure_transport = settings_.dangerous_insecure_transport_protocol;
        request.max_body_bytes = kManifestByteLimit;
        request.deadline = kManifestDeadline;

        // The status of the final answer, once known: a failure after it
        // arrived is a failure to read the body, not of the request.
        std::optional<int> status_seen;
        auto response = platform::http_get(
            request, [&](const platform::HttpResponse& head, std::optional<std::uint64_t>) { status_seen = head.status; });

        // When the body failed after the head arrived, the status recorded by the callback is
        // used; 0 means no head arrived at all.
        const int status = response ? response->status : status_seen.value_or(0);
        if (!response && !status_seen) {
            remembered = fail("request to " + href + " failed: " + response.message());
            continue;
        }
        if (status < 200 || status > 299) {
            refusals.push_back(href + " answered HTTP " + std::to_string(status));
            continue;
        }
        // 204 means the endpoint has nothing to offer, and it is taken as the answer even if an
        // earlier endpoint failed.
        if (status == 204) return NoUpdate{};
        if (!response) return fail("reading the answer of " + href + " failed: " + response.message());

        auto document = parse_outside_json(response->body);
        if (!document) return fail("the answer of " + href + " is " + document.message());

        auto manifest = parse_release_manifest(*document);
        if (!manifest) {
            remembered = fail("invalid release manifest at " + href + ": " + manifest.message());
            continue;
        }
        // A valid manifest clears any error remembered from earlier endpoints.
        remembered.reset();
        found.emplace(std::move(*manifest));
        break;
    }

    // A remembered error outranks the refusals, so a transport failure or an invalid manifest is
    // reported even when later endpoints only refused.
    if (remembered) return *remembered;
    if (!found)
        return fail("no valid release found at any update endpoint" +
                    (refusals.empty() ? std::string() : " (" + join_text(refusals, "; ") + ")"));
    return decide_update(*found, settings_, current_version_, build_platform_keys(bundle_type_));
}

}  // namespace velmora::updates
