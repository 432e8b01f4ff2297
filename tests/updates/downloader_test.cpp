// Downloads from a real local HTTP and HTTPS server (node), with packages
// and signatures made by the real minisign program.
#include "updates/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <memory>
#include <optional>

#include "minisign_tool.h"
#include "scripted_server.h"

namespace velmora::updates {
namespace {

namespace fs = std::filesystem;

// Accept is appended after the given headers only when none is given, and its name is matched
// without regard to case. The given headers keep their order.
TEST(DownloadHeaders, AddAcceptUnlessOneIsGiven) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(download_headers({}), (Headers{{"Accept", "application/octet-stream"}}));
    EXPECT_EQ(download_headers({{"X-Token", "1"}}), (Headers{{"X-Token", "1"}, {"Accept", "application/octet-stream"}}));
    EXPECT_EQ(download_headers({{"accept", "*/*"}}), (Headers{{"accept", "*/*"}}));
    EXPECT_EQ(download_headers({{"ACCEPT", "application/zip"}, {"X", "y"}}), (Headers{{"ACCEPT", "application/zip"}, {"X", "y"}}));
}

// One server and one scratch folder serve the whole suite. Suite set-up records a missing tool in
// skip_reason and any other failure in broken, and SetUp turns those into a skip or a failure.
class Download : public ::testing::Test {
protected:
    static inline std::unique_ptr<test::ScratchFolder> scratch;
    static inline std::unique_ptr<velmora::testing::ScriptedServer> server;
    static inline std::string package, signature, key, skip_reason, broken;

    static void SetUpTestSuite() {
        if (!test::MinisignTool::available()) { skip_reason = "minisign is not available"; return; }
        if (!velmora::testing::tool_available("node --version") || !velmora::testing::tool_available("openssl version")) {
            skip_reason = "node or openssl is not available";
            return;
        }
        scratch = std::make_unique<test::ScratchFolder>();
        const fs::path dir = scratch->path();
        // A package larger than any socket buffer, so it arrives in many chunks.
        package = "MZ";
        // This gives 3 MiB of varied bytes after "MZ": each byte is the top eight bits of the
        // product.
        for (int i = 0; i < 3 * 1024 * 1024; ++i) package += static_cast<char>((i * 2654435761u) >> 24);
        test::write_file(dir / "package.exe", package);
        std::string other = package;
        // Flipping one bit of the last byte keeps the size but changes the content, so only the
        // signature check can refuse other.exe.
        other[other.size() - 1] ^= 0x40;
        test::write_file(dir / "other.exe", other);
        test::MinisignTool tool(dir);
        const auto pair = tool.generate("release");
        key = test::encode_base64(pair.public_key_text());
        // The trusted comment signs version 1.3.0, the version record() asks for. A record asking
        // for another version fails on it.
        signature = test::encode_base64(tool.sign(pair, dir / "package.exe", "timestamp:1\tversion:1.3.0"));

        velmora::testing::TlsFiles tls;
        if (!velmora::testing::make_self_signed(dir, "server", velmora::testing::kLoopbackAltNames, tls)) {
            broken = "openssl is installed but made no test certificate";
            return;
        }
        // Read by the server, which runs on the host (under Wine too).
        const std::string file = velmora::testing_support::host_path(dir / "package.exe");
        const nlohmann::json script = {
            {"/package.exe", {{"file", file}}},
            {"/chunked.exe", {{"file", file}, {"chunked", true}}},
            {"/moved.exe", {{"redirect", "/package.exe"}}},
            {"/downgrade.exe", {{"redirect_to_http", "/package.exe"}}},
            {"/other.exe", {{"file", velmora::testing_support::host_path(dir / "other.exe")}}},
            {"/broken.exe", {{"truncate", true}, {"body", "MZ partial"}}},
            {"/gone.exe", {{"status", 410}, {"body", "gone"}}},
            {"/reset.exe", {{"destroy", true}}},
            {"/announces-300-mb.exe", {{"announce", 300000000}, {"body", "MZ"}}},
            // One byte every 20 ms: never done within a test.
            {"/slow.exe", {{"trickle", 100000}, {"every_ms", 20}}},
        };
        server = std::make_unique<velmora::testing::ScriptedServer>();
        // A server that fails to start marks the suite broken, and server is reset so that no test
        // uses it.
        if (!server->start(script, {tls})) {
            broken = "the test server did not start: " + server->error;
            server.reset();
        }
    }
    static void TearDownTestSuite() {
        // The server is stopped before the folder holding the files it serves is removed.
        server.reset();
        scratch.reset();
    }
    // Skipped only for a missing tool; a fixture that fails with the tools
    // at hand fails the tests.
    void SetUp() override {
        if (!broken.empty()) FAIL() << broken;
        if (!server) GTEST_SKIP() << skip_reason;
    }

    // require_signed_version makes the signed version in the trusted comment part of the check.
    UpdateRecord record(const std::string& url) const {
        UpdateRecord r;
        r.version = *parse_semver("1.3.0");
        r.download_url = url;
        r.signature = signature;
        r.settings.pubkey = key;
        r.settings.require_signed_version = true;
        return r;
    }

    // Downloads and records the warnings it gives.
    Result<std::string> download(const UpdateRecord& r, std::vector<std::string>* warnings = nullptr,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) const {
        DownloadOptions options;
        options.user_agent = "velmora-updater/test";
        options.headers = std::move(headers);
        // Warnings are collected only when a vector is given; otherwise they are dropped.
        options.warn = [warnings](const std::string& w) {
            if (warnings) warnings->push_back(w);
        };
        return download_update(r, options);
    }

    // This needs at least one request made to the server, and returns the most recent one.
    nlohmann::json last_request() const { return server->requests().back(); }
};

TEST_F(Download, FetchesAndVerifiesOverHttps) {
    auto r = record(server->https_url(0, "/package.exe"));
    r.settings.dangerous_accept_invalid_certs = true;  // the test certificate is self-signed
    std::vector<std::string> warnings;
    auto result = download(r, &warnings);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_TRUE(*result == package);
    EXPECT_TRUE(warnings.empty());
    const auto request = last_request();
    EXPECT_EQ(request["headers"]["accept"], "application/octet-stream");
    EXPECT_EQ(request["headers"]["user-agent"], "velmora-updater/test");
    // "https0" names the first HTTPS listener, the index 0 given to https_url.
    EXPECT_EQ(request["listener"], "https0");
}

TEST_F(Download, SendsTheCheckUserAgentByDefault) {
    auto r = record(server->http_url("/package.exe"));
    r.current_version = "0.2.0";
    // With empty options, the user agent is taken from current_version.
    ASSERT_TRUE(download_update(r, DownloadOptions{}).ok());
    EXPECT_EQ(last_request()["headers"]["user-agent"], "velmora-updater/0.2.0");
}

TEST_F(Download, RefusesAnUntrustedCertificateUnlessAllowed) {
    // Without dangerous_accept_invalid_certs, the self-signed certificate is refused.
    auto result = download(record(server->https_url(0, "/package.exe")));
    EXPECT_FALSE(result.ok());
}

// Plain HTTP still downloads, but gives exactly one warning naming the URL. Allowing insecure
// transport silences the warning.
TEST_F(Download, GoesAheadOverHttpWithAWarning) {
    const std::string url = server->http_url("/package.exe");
    std::vector<std::string> warnings;
    auto result = download(record(url), &warnings);
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_TRUE(*result == package);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(url), std::string::npos) << warnings[0];

    auto permitted = record(url);
    permitted.settings.dangerous_insecure_transport_protocol = true;
    warnings.clear();
    ASSERT_TRUE(download(permitted, &warnings).ok());
    EXPECT_TRUE(warnings.empty());
}

// An https download redirected to plain http is fetched only when insecure
// transport is allowed in the update settings.
TEST_F(Download, AnHttpsDownloadIsNotDowngradedToHttpUnlessAllowed) {
    // This counts requests that reached the plain HTTP listener for /package.exe. Earlier tests in
    // the suite also fetch that path, so only the change from before is compared.
    auto plain_requests = [&] {
        int n = 0;
        for (const auto& request : server->requests())
            if (request["listener"] == "http" && request["path"] == "/package.exe") ++n;
        return n;
    };
    auto r = record(server->https_url(0, "/downgrade.exe"));
    r.settings.dangerous_accept_invalid_certs = true;  // the test certificate is self-signed
    const int before = plain_requests();
    auto refused = download(r);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(plain_requests(), before) << "the download went over plain http";

    r.settings.dangerous_insecure_transport_protocol = true;
    auto allowed = download(r);
    ASSERT_TRUE(allowed.ok()) << allowed.message();
    EXPECT_TRUE(*allowed == package);
    EXPECT_EQ(plain_requests(), before + 1);
}

TEST_F(Download, KeepsAGivenAcceptHeader) {
    auto result = download(record(server->http_url("/package.exe")), nullptr, {{"accept", "application/x-msdownload"}});
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(last_request()["headers"]["accept"], "application/x-msdownload");
}

// /moved.exe is reached through a redirect, and /chunked.exe sends its body chunked, with no
// length.
TEST_F(Download, FollowsRedirectsAndReadsBodiesWithoutALength) {
    for (const char* path : {"/moved.exe", "/chunked.exe"}) {
        auto result = download(record(server->http_url(path)));
        ASSERT_TRUE(result.ok()) << path << ": " << result.message();
        EXPECT_TRUE(*result == package) << path;
    }
}

// Each failure's message must contain its reason text. 268435456 bytes is 256 MiB, and the 300 MB
// announced exceeds it even though only "MZ" follows.
TEST_F(Download, FailsOnStatusTransferAndSignatureProblems) {
    const std::pair<const char*, const char*> cases[] = {
        {"/missing.exe", "status 404 Not Found"},
        {"/gone.exe", "status 410 Gone"},
        {"/other.exe", "does not match the package"},
        {"/broken.exe", "the download failed"},
        {"/reset.exe", "the download failed"},
        // The package is held in memory: past 256 MiB the download fails.
        {"/announces-300-mb.exe", "larger than the limit of 268435456 bytes"},
    };
    for (const auto& [path, reason] : cases) {
        auto result = download(record(server->http_url(path)));
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_NE(result.message().find(reason), std::string::npos) << path << ": " << result.message();
    }
    auto wrong_version = record(server->http_url("/package.exe"));
    // The signature names 1.3.0, so a record for 1.3.1 must be refused.
    wrong_version.version = *parse_semver("1.3.1");
    auto result = download(wrong_version);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.message().find("signed for version"), std::string::npos) << result.message();
}

// What the progress callback saw, and when it says stop.
struct ProgressSeen {
    std::vector<std::uint64_t> received;  // with the head known
    std::optional<std::uint64_t> total;
    int before_head = 0;
    bool verifying_asked = false;
};

// The progress callback asks to stop once received reaches stop_at, and on_verifying answers with
// verify.
DownloadOptions watched(ProgressSeen& seen, std::uint64_t stop_at, bool verify) {
    DownloadOptions options;
    options.on_progress = [&seen, stop_at](std::uint64_t received, std::optional<std::uint64_t> total, bool head_known) {
        if (!head_known) {
            ++seen.before_head;
            return true;
        }
        seen.received.push_back(received);
        seen.total = total;
        return received < stop_at;
    };
    options.on_verifying = [&seen, verify] {
        seen.verifying_asked = true;
        return verify;
    };
    return options;
}

TEST_F(Download, ReportsProgressUpToTheWholePackage) {
    ProgressSeen seen;
    // UINT64_MAX never stops the download. Progress must never go down and must end at the full
    // size.
    auto result = download_update(record(server->http_url("/package.exe")), watched(seen, UINT64_MAX, true));
    ASSERT_TRUE(result.ok()) << result.message();
    EXPECT_TRUE(*result == package);
    ASSERT_FALSE(seen.received.empty());
    EXPECT_EQ(seen.received.back(), package.size());
    EXPECT_EQ(seen.total, package.size());
    EXPECT_TRUE(std::is_sorted(seen.received.begin(), seen.received.end()));
    EXPECT_TRUE(seen.verifying_asked);
}

TEST_F(Download, AProgressCallbackThatSaysStopEndsASlowDownload) {
    ProgressSeen seen;
    // At one byte per 20 ms, the 100000 announced bytes would take 2000 seconds. Stopping at 3
    // bytes ends the download long before that, and verification is never asked for.
    auto result = download_update(record(server->http_url("/slow.exe")), watched(seen, 3, true));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), kDownloadStoppedText);
    ASSERT_FALSE(seen.received.empty());
    EXPECT_GE(seen.received.back(), 3u);
    EXPECT_LT(seen.received.back(), 100000u);
    EXPECT_EQ(seen.total, 100000u);
    EXPECT_FALSE(seen.verifying_asked);
}

TEST_F(Download, AStopAtTheStartOfTheVerificationEndsTheDownloadThere) {
    ProgressSeen seen;
    // Refusing at the verifying callback must give the same stopped text as a stop during the
    // transfer.
    auto result = download_update(record(server->http_url("/package.exe")), watched(seen, UINT64_MAX, false));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), kDownloadStoppedText);
    EXPECT_TRUE(seen.verifying_asked);
    // The other failures keep their own text.
    auto missing = download_update(record(server->http_url("/missing.exe")), watched(seen, UINT64_MAX, true));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.message(), kDownloadStoppedText);
}

TEST_F(Download, FailsWhenNothingListens) {
    // Port 9 (discard) has no listener on a test machine.
    auto result = download(record("http://127.0.0.1:9/package.exe"));
    // A refused connection must fail the download.
    EXPECT_FALSE(result.ok());
}

}  // namespace
}  // namespace velmora::updates
