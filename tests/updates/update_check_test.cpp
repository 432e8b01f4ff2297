// The update check against a real local HTTP/HTTPS server that answers as
// each test scripts it.
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include "scripted_server.h"
#include "updates/build_target.h"
#include "updates/installed_kind.h"

namespace velmora::updates {
namespace {

using nlohmann::json;
using velmora::testing::ScriptedServer;
using velmora::testing::TlsFiles;

// Nothing listens on port 1 of the loopback interface: connecting fails.
constexpr const char* kRefused = "http://127.0.0.1:1/latest.json";

// A release whose only key is this build's target-arch, so it matches through the second platform
// key whatever the installed kind. The notes and url repeat the version so a test can tell which
// manifest answered.
json manifest(const char* version) {
    return {{"version", version},
            {"notes", "Notes of " + std::string(version)},
            {"platforms", {{std::string(kBuildTarget) + "-" + std::string(kBuildArch),
                            {{"url", "https://e.example/" + std::string(version)}, {"signature", "sig"}}}}}};
}

// For outcomes that are not failures this returns a fixed text, so a find for an expected message
// fails and the EXPECT prints the outcome. It is static so the returned reference stays valid.
const std::string& error_of(const CheckOutcome& outcome) {
    static const std::string none = "(not a failure)";
    return std::holds_alternative<Error>(outcome) ? std::get<Error>(outcome).message : none;
}

// Used in failure messages so a wrong outcome names itself.
std::string describe(const CheckOutcome& outcome) {
    if (auto* e = std::get_if<Error>(&outcome)) return "failure: " + e->message;
    if (std::holds_alternative<NoUpdate>(outcome)) return "no update";
    return "update to " + std::get<UpdateRecord>(outcome).version.to_string();
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // All tests here talk to the node server, so without node they skip instead of failing.
        if (!velmora::testing::tool_available("node --version")) GTEST_SKIP() << "node is not installed";
    }

    void serve(const json& script, const std::vector<TlsFiles>& tls = {}) {
        ASSERT_TRUE(server.start(script, tls)) << server.error;
    }

    // Each call builds a new client from the fixture's settings, so settings changed between calls
    // apply to the next check. The executable path /opt/velmora is the one installed_bundle_type
    // is asked about elsewhere in these tests.
    CheckOutcome check(std::vector<std::string> endpoints, const char* current = "1.0.0") {
        settings.pubkey = "key";
        settings.endpoints = std::move(endpoints);
        auto client = build_update_client(settings, parse_semver(current).value(), std::filesystem::path("/opt/velmora"));
        EXPECT_TRUE(client.ok());
        return client->check();
    }

    ScriptedServer server;
    UpdateSettings settings;
};

// The expected path is the template filled by hand: {{bundle_type}} is what installed_bundle_type
// reports for /opt, and 1.0.0+7 is escaped to 1.0.0%2B7. The check must make exactly one GET to
// that path, with Accept application/json and a User-Agent of velmora-updater/ plus the current
// version's text. Header names are read lower-case, as the log records them.
TEST_F(UpdateCheck, TheRequestCarriesTheFilledUrlAndTheHeaders) {
    const std::string path = "/u/" + std::string(kBuildTarget) + "/" + std::string(kBuildArch) + "/" +
                             std::string(installed_bundle_type("/opt")) + "?v=1.0.0%2B7&t=" + std::string(kBuildTarget);
    serve({{path, {{"json", manifest("1.1.0")}}}});
    auto outcome = check({server.http_url("/u/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}&t={{target}}")},
                         "1.0.0+7");
    ASSERT_TRUE(std::holds_alternative<UpdateRecord>(outcome)) << describe(outcome);
    json requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], path);
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "velmora-updater/1.0.0+7");
    EXPECT_EQ(updater_user_agent(parse_semver("0.2.0").value()), "velmora-updater/0.2.0");
}

// The served "v1.2.0" is reported as 1.2.0, while the notes and URL keep the text as served.
// pub_date becomes 1714559400 seconds, and require_signed_version is carried into the record.
TEST_F(UpdateCheck, AValidManifestGivesTheRecord) {
    json document = manifest("v1.2.0");
    document["pub_date"] = "2024-05-01T10:30:00Z";
    serve({{"/latest.json", {{"json", document}}}});
    settings.require_signed_version = true;
    auto outcome = check({server.http_url("/latest.json")});
    ASSERT_TRUE(std::holds_alternative<UpdateRecord>(outcome)) << describe(outcome);
    const auto& record = std::get<UpdateRecord>(outcome);
    EXPECT_EQ(record.version.to_string(), "1.2.0");
    EXPECT_EQ(record.current_version, "1.0.0");
    EXPECT_EQ(record.notes, "Notes of v1.2.0");
    ASSERT_TRUE(record.date);
    EXPECT_EQ(record.date->unix_seconds, 1714559400);
    EXPECT_EQ(record.download_url, "https://e.example/v1.2.0");
    EXPECT_EQ(record.signature, "sig");
    EXPECT_TRUE(record.settings.require_signed_version);
}

// One row per sequence of endpoint answers: the outcome, and which of the
// scripted paths were asked.
TEST_F(UpdateCheck, CombiningTheEndpoints) {
    serve({
        {"/valid", {{"json", manifest("2.0.0")}}},
        {"/valid-too", {{"json", manifest("3.0.0")}}},
        {"/same", {{"json", manifest("1.0.0")}}},
        {"/no-content", {{"status", 204}}},
        {"/not-found", {{"status", 404}, {"body", "gone"}}},
        {"/error", {{"status", 500}, {"json", manifest("2.0.0")}}},
        {"/redirect-back", {{"status", 304}}},
        {"/not-json", {{"body", "<html>oops</html>"}}},
        {"/empty", {{"body", ""}}},
        {"/created", {{"status", 201}, {"json", manifest("2.0.0")}}},
        {"/invalid", {{"json", {{"version", "1.2"}}}}},
        {"/truncated", {{"truncate", true}, {"body", "{\"version\":"}}},
        {"/truncated-404", {{"truncate", true}, {"status", 404}, {"body", "gone"}}},
        {"/hang-up", {{"destroy", true}}},
        {"/moved", {{"redirect", "/valid"}}},
        {"/endless", {{"endless", true}}},
        {"/announces-5-mb", {{"announce", 5000000}, {"body", "{"}}},
    });
    const std::string refused = kRefused;
    // Endpoints beginning with '/' become URLs of the scripted server; asked lists the paths the
    // server logged during this row only.
    struct Case {
        std::vector<std::string> endpoints;
        const char* outcome;  // "update 2.0.0", "no update" or a part of the failure
        std::vector<std::string> asked;
    };
    // A parsed manifest ends the search, whether or not it offers an update, and so does a 204.
    // 404, 500 (even with a manifest), 304, a refused connection, a dropped connection, a broken
    // 404 body and a manifest that fails validation move on. When all endpoints fail, the last
    // transport failure or invalid manifest is reported; otherwise the error is "no valid release
    // found". Non-JSON or empty bodies, truncated bodies and oversized answers end the check at
    // once. Redirects are followed, and a 201 with a manifest counts as a success.
    const Case cases[] = {
        {{"/valid", "/valid-too"}, "update 2.0.0", {"/valid"}},
        {{"/no-content", "/valid"}, "no update", {"/no-content"}},
        {{"/not-found", "/valid"}, "update 2.0.0", {"/not-found", "/valid"}},
        {{"/error", "/redirect-back", "/valid"}, "update 2.0.0", {"/error", "/redirect-back", "/valid"}},
        {{"/not-found", "/error"}, "no valid release found", {"/not-found", "/error"}},
        {{refused, "/not-found"}, "request to http://127.0.0.1:1/latest.json failed", {"/not-found"}},
        {{"/hang-up", "/not-found"}, "request to", {"/hang-up", "/not-found"}},
        {{refused, "/valid"}, "update 2.0.0", {"/valid"}},
        {{"/invalid", "/valid"}, "update 2.0.0", {"/invalid", "/valid"}},
        {{"/invalid", "/not-found"}, "invalid release manifest", {"/invalid", "/not-found"}},
        {{refused, "/invalid", "/not-found"}, "invalid release manifest", {"/invalid", "/not-found"}},
        {{"/invalid", refused}, "request to http://127.0.0.1:1/", {"/invalid"}},
        {{"/not-json", "/valid"}, "is not JSON", {"/not-json"}},
        {{"/empty", "/valid"}, "is not JSON", {"/empty"}},
        {{"/truncated", "/valid"}, "reading the answer", {"/truncated"}},
        {{"/truncated-404", "/valid"}, "update 2.0.0", {"/truncated-404", "/valid"}},
        {{"/created"}, "update 2.0.0", {"/created"}},
        {{"/moved"}, "update 2.0.0", {"/moved", "/valid"}},
        {{"/same", "/valid"}, "no update", {"/same"}},
        // A manifest past 4 MiB fails the check instead of filling memory.
        {{"/endless", "/valid"}, "larger than the limit of 4194304 bytes", {"/endless"}},
        {{"/announces-5-mb", "/valid"}, "larger than the limit of 4194304 bytes", {"/announces-5-mb"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> endpoints;
        std::string trace;
        for (const auto& e : c.endpoints) {
            // The refused URL is passed as it stands; every other entry names a scripted path.
            endpoints.push_back(e[0] == '/' ? server.http_url(e) : e);
            trace += e + " ";
        }
        SCOPED_TRACE(trace);
        // The log grows across rows, so its size before the check marks where this row's requests
        // begin.
        const size_t before = server.requests().size();
        auto outcome = check(endpoints);
        const std::string expected = c.outcome;
        if (expected == "no update") {
            EXPECT_TRUE(std::holds_alternative<NoUpdate>(outcome)) << describe(outcome);
        } else if (expected.rfind("update ", 0) == 0) {
            ASSERT_TRUE(std::holds_alternative<UpdateRecord>(outcome)) << describe(outcome);
            EXPECT_EQ(std::get<UpdateRecord>(outcome).version.to_string(), expected.substr(7));
        } else {
            // Failure rows give only a part of the message, which must appear somewhere in it.
            EXPECT_NE(error_of(outcome).find(expected), std::string::npos) << describe(outcome);
        }
        json requests = server.requests();
        std::vector<std::string> asked;
        for (size_t i = before; i < requests.size(); ++i) asked.push_back(requests[i]["path"]);
        EXPECT_EQ(asked, c.asked);
    }
}

// Unlike a refused connection, an endpoint that fails to parse ends the check before any request,
// even with a good endpoint after it.
TEST_F(UpdateCheck, AnEndpointThatDoesNotParseEndsTheCheckAtOnce) {
    serve({{"/valid", {{"json", manifest("2.0.0")}}}});
    auto outcome = check({"http://127.0.0.1:{{arch}}/x", server.http_url("/valid")});
    EXPECT_NE(error_of(outcome).find("is not a URL"), std::string::npos) << describe(outcome);
    EXPECT_TRUE(server.requests().empty());
}

// The manifest has only an msi entry. The error must list the keys tried, and the last of
// build_platform_keys for the installed kind is checked to be among them.
TEST_F(UpdateCheck, NoEntryForThisPlatformFailsTheCheck) {
    serve({{"/latest.json",
            {{"json", {{"version", "2.0.0"},
                       {"platforms", {{"windows-x86_64-msi", {{"url", "https://e.example/a.msi"}, {"signature", "s"}}}}}}}}}});
    auto outcome = check({server.http_url("/latest.json")});
    EXPECT_NE(error_of(outcome).find("no platform entry for any of: " + build_platform_keys(installed_bundle_type("/opt")).back()),
              std::string::npos)
        << describe(outcome);
}

// Building fails with no endpoints and with an absent or empty executable path; with both present,
// executable() returns the given path.
TEST(UpdateClient, BuildingNeedsAnEndpointAndTheExecutable) {
    UpdateSettings settings;
    settings.pubkey = "k";
    const SemVer current = parse_semver("1.0.0").value();
    auto none = build_update_client(settings, current, std::filesystem::path("/opt/velmora"));
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.message().find("no update endpoint"), std::string::npos);

    settings.endpoints = {"https://e.example/latest.json"};
    auto unknown = build_update_client(settings, current, std::nullopt);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.message().find("executable"), std::string::npos);
    EXPECT_FALSE(build_update_client(settings, current, std::filesystem::path()).ok());

    auto client = build_update_client(settings, current, std::filesystem::path("/opt/velmora"));
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client->executable(), std::filesystem::path("/opt/velmora"));
}

// HTTPS with self-signed certificates: one naming 127.0.0.1, one naming
// another host.
class UpdateCheckTls : public UpdateCheck {
protected:
    // Certificates are made once for the suite. Without openssl nothing is made and each SetUp
    // skips. When either openssl run fails, ready stays false and each test fails instead.
    static void SetUpTestSuite() {
        if (!velmora::testing::tool_available("openssl version")) return;
        dir = velmora::testing::fresh_temp_dir("vl-update-tls");
        ready = velmora::testing::make_self_signed(dir, "loopback", velmora::testing::kLoopbackAltNames, right_host) &&
                velmora::testing::make_self_signed(dir, "elsewhere", "DNS:elsewhere.invalid", wrong_host);
    }
    // The shared certificate folder is removed once all tests in the suite have run.
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    void SetUp() override {
        UpdateCheck::SetUp();
        // GTEST_SKIP in the base SetUp only leaves that function, so the skip must be checked here
        // before going on.
        if (IsSkipped()) return;
        if (!velmora::testing::tool_available("openssl version")) GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(ready) << "openssl could not make the test certificates";
        serve({{"/latest.json", {{"json", manifest("2.0.0")}}}}, {right_host, wrong_host});
    }

    inline static std::filesystem::path dir;
    inline static TlsFiles right_host, wrong_host;
    inline static bool ready = false;
};

TEST_F(UpdateCheckTls, AnUntrustedCertificateIsRejectedUnlessAllowed) {
    auto rejected = check({server.https_url(0, "/latest.json")});
    // The empty log shows the failure happens before any HTTP request reaches the server.
    EXPECT_NE(error_of(rejected).find("request to https://127.0.0.1:"), std::string::npos) << describe(rejected);
    EXPECT_TRUE(server.requests().empty());

    settings.dangerous_accept_invalid_certs = true;
    auto accepted = check({server.https_url(0, "/latest.json")});
    ASSERT_TRUE(std::holds_alternative<UpdateRecord>(accepted)) << describe(accepted);
    // The log names the listener, confirming the accepted request went over the first HTTPS port.
    EXPECT_EQ(server.requests().at(0)["listener"], "https0");
}

TEST_F(UpdateCheckTls, ACertificateForAnotherHost) {
    // Neither flag: rejected.
    auto rejected = check({server.https_url(1, "/latest.json")});
    EXPECT_NE(error_of(rejected).find("failed"), std::string::npos) << describe(rejected);

    // Only the certificate flag: libcurl still checks the name.
    settings.dangerous_accept_invalid_certs = true;
    auto name_checked = check({server.https_url(1, "/latest.json")});
    EXPECT_NE(error_of(name_checked).find("failed"), std::string::npos) << describe(name_checked);
    // Neither rejected attempt got as far as a logged request.
    EXPECT_TRUE(server.requests().empty());

    // Both flags: accepted.
    settings.dangerous_accept_invalid_certs = true;
    settings.dangerous_accept_invalid_hostnames = true;
    auto accepted = check({server.https_url(1, "/latest.json")});
    ASSERT_TRUE(std::holds_alternative<UpdateRecord>(accepted)) << describe(accepted);
    // Only the attempt with both flags reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

// The transport underneath: what http_get reports of an answer.
class HttpGet : public UpdateCheck {};

// The head callback runs once, after the redirect, with the final status, the announced length and
// an empty body. The 3 × 1024 × 1024 + 17 = 3145745-byte body is then returned whole. Header names
// are accepted in either case.
TEST_F(HttpGet, ReportsTheFinalHeadBeforeTheBodyAndKeepsAllOfIt) {
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    serve({{"/big", {{"body", big}, {"headers", {{"X-Test", "yes"}}}}},
           {"/to-big", {{"redirect", "/big"}}},
           {"/chunked", {{"body", big}, {"chunked", true}}}});
    platform::HttpRequest request;
    request.url = server.http_url("/to-big");
    int calls = 0;
    std::optional<std::uint64_t> announced;
    int status_at_head = 0;
    auto response = platform::http_get(request, [&](const platform::HttpResponse& head, std::optional<std::uint64_t> length) {
        ++calls;
        status_at_head = head.status;
        announced = length;
        EXPECT_TRUE(head.body.empty());
    });
    ASSERT_TRUE(response.ok()) << response.message();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status_at_head, 200);
    EXPECT_EQ(announced, big.size());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->reason, "OK");
    EXPECT_EQ(response->body, big);
    bool header_seen = false;
    for (const auto& [name, value] : response->headers) header_seen |= (name == "x-test" || name == "X-Test") && value == "yes";
    EXPECT_TRUE(header_seen);

    // Without a length the body still arrives whole.
    request.url = server.http_url("/chunked");
    // announced is preset so that EXPECT_FALSE proves the callback set it to no length for the
    // chunked answer.
    announced = 1;
    auto chunked = platform::http_get(request, [&](const platform::HttpResponse&, std::optional<std::uint64_t> length) {
        announced = length;
    });
    ASSERT_TRUE(chunked.ok()) << chunked.message();
    EXPECT_FALSE(announced);
    EXPECT_EQ(chunked->body, big);
}

// Any status, such as 418, is a successful result with its body. A body that breaks off fails,
// although the head callback has already seen 200. A refused connection fails without calling the
// callback.
TEST_F(HttpGet, AnyStatusIsAResultAndABrokenBodyAFailureAfterTheHead) {
    serve({{"/teapot", {{"status", 418}, {"body", "short and stout"}}},
           {"/truncated", {{"truncate", true}, {"body", "partial"}}}});
    platform::HttpRequest request;
    request.url = server.http_url("/teapot");
    auto teapot = platform::http_get(request);
    ASSERT_TRUE(teapot.ok()) << teapot.message();
    EXPECT_EQ(teapot->status, 418);
    EXPECT_EQ(teapot->body, "short and stout");

    request.url = server.http_url("/truncated");
    std::optional<int> head_status;
    // The length parameter is taken as auto since only the head is used.
    auto truncated = platform::http_get(request, [&](const platform::HttpResponse& head, auto) { head_status = head.status; });
    EXPECT_FALSE(truncated.ok());
    EXPECT_EQ(head_status, 200);

    request.url = kRefused;
    head_status.reset();
    auto refused = platform::http_get(request, [&](const platform::HttpResponse& head, auto) { head_status = head.status; });
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(head_status);
}

}  // namespace
}  // namespace velmora::updates
