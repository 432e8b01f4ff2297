// The platform HTTP client (libcurl on Linux, WinHTTP on Windows) against a
// real local server answering as tests/platform/http_client_script.json says.
//
// The server is started here when node is at hand, unless
// scripts/test-windows.sh has started one on the host beforehand (for the
// Windows build under Wine, which shares the host's loopback interface) and
// named its listeners:
//   VL_TEST_HTTP_BASE             http://127.0.0.1:<port>
//   VL_TEST_HTTPS_BASE            https, self-signed certificate for 127.0.0.1
//   VL_TEST_HTTPS_WRONG_HOST_BASE https, self-signed certificate for another host
// Without node (or, for the HTTPS cases, openssl) the tests skip; a server
// or certificate that cannot be made with the tools at hand fails them.
#include "platform/http_client.h"
#include "platform/http_body.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

#include "updates/scripted_server.h"

namespace velmora::platform {
namespace {

using nlohmann::json;

struct Listeners {
    std::string http;
    std::string https;             // certificate for 127.0.0.1
    std::string https_wrong_host;  // certificate for elsewhere.invalid
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}


const std::string kBigBody = [] {
    std::string body;
    for (int i = 0; i < 65536; ++i) body += "0123456789abcdef";
    return body;
}();

class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        listeners.http = environment("VL_TEST_HTTP_BASE");
        if (!listeners.http.empty()) {
            listeners.https = environment("VL_TEST_HTTPS_BASE");
            listeners.https_wrong_host = environment("VL_TEST_HTTPS_WRONG_HOST_BASE");
            return;
        }
        if (!velmora::testing::tool_available("node --version")) {
            unavailable = "no server: VL_TEST_HTTP_BASE is not set and node is not installed";
            return;
        }
        std::ifstream file(VL_SOURCE_DIR "/tests/platform/http_client_script.json");
        const json script = json::parse(file, nullptr, false);
        if (script.is_discarded()) {
            broken = "http_client_script.json cannot be read";
            return;
        }
        std::vector<velmora::testing::TlsFiles> tls(2);
        if (velmora::testing::tool_available("openssl version")) {
            tls_dir = velmora::testing::fresh_temp_dir("vl-http-client-tls");
            if (!velmora::testing::make_self_signed(tls_dir, "loopback", velmora::testing::kLoopbackAltNames, tls[0]) ||
                !velmora::testing::make_self_signed(tls_dir, "elsewhere", "DNS:elsewhere.invalid", tls[1])) {
                broken = "openssl is installed but made no test certificate";
                return;
            }
        } else {
            tls.clear();
        }
        server = std::make_unique<velmora::testing::ScriptedServer>();
        if (!server->start(script, tls)) {
            broken = "the server did not start: " + server->error;
            return;
        }
        listeners.http = server->http_url("");
        if (!tls.empty()) {
            listeners.https = server->https_url(0, "");
            listeners.https_wrong_host = server->https_url(1, "");
        }
    }

    static void TearDownTestSuite() {
        server.reset();
        std::error_code ignored;
        if (!tls_dir.empty()) std::filesystem::remove_all(tls_dir, ignored);
    }

    void SetUp() override {
        if (!broken.empty()) FAIL() << broken;
        if (listeners.http.empty()) GTEST_SKIP() << unavailable;
    }

    // The HTTPS listeners are missing only when openssl is.
    static bool https_available() { return !listeners.https.empty() && !listeners.https_wrong_host.empty(); }

    // What the server has logged for exactly this path. The log is read with
    // the client under test, so a failed read fails the test instead of
    // passing for "nothing was requested".
    static std::vector<json> seen_by_server(const std::string& path) {
        HttpRequest request;
        request.url = listeners.http + "/__log";
        auto log = http_get(request);
        std::vector<json> matching;
        if (!log || log->status != 200) {
            ADD_FAILURE() << "the server's request log could not be read: " << (log ? std::to_string(log->status) : log.message());
            return matching;
        }
        const json entries = json::parse(log->body, nullptr, false);
        if (!entries.is_array()) {
            ADD_FAILURE() << "the server's request log is not a JSON array: " << log->body;
            return matching;
        }
        for (const auto& entry : entries)
            if (entry.is_object() && entry.value("path", "") == path) matching.push_back(entry);
        return matching;
    }

    inline static Listeners listeners;
    inline static std::string unavailable;  // a tool is missing: the tests skip
    inline static std::string broken;       // the fixture failed with the tools at hand: the tests fail
    inline static std::unique_ptr<velmora::testing::ScriptedServer> server;
    inline static std::filesystem::path tls_dir;
};

std::optional<std::string> header(const HttpResponse& response, std::string name) {
    for (const auto& [n, v] : response.headers) {
        if (n.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size(); ++i) same &= std::tolower(static_cast<unsigned char>(n[i])) == name[i];
        if (same) return v;
    }
    return std::nullopt;
}

// One row per scripted answer: what the final answer and the head callback
// must show.
TEST_F(HttpClient, AnswersAreResultsWithTheFinalHead) {
    struct Case {
        const char* path;
        int status;
        const char* reason;
        std::string body;
        std::optional<std::uint64_t> announced;
        bool from_hello;  // the final answer is /hello's, with its X-Test header
    };
    const Case cases[] = {
        {"/hello", 200, "OK", "hello world", 11, true},
        {"/moved", 200, "OK", "hello world", 11, true},
        {"/moved-twice", 200, "OK", "hello world", 11, true},
        {"/missing", 404, "Not Found", "not scripted", std::nullopt, false},  // sent chunked
        {"/teapot", 418, "I'm a Teapot", "short and stout", 15, false},
        {"/big", 200, "OK", kBigBody, kBigBody.size(), false},
        {"/chunked", 200, "OK", kBigBody, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request;
        request.url = listeners.http + c.path;
        int calls = 0;
        std::optional<std::uint64_t> announced = 999;
        auto response = http_get(request, [&](const HttpResponse& head, std::optional<std::uint64_t> length) {
            ++calls;
            announced = length;
            EXPECT_EQ(head.status, c.status);
            EXPECT_TRUE(head.body.empty());
            EXPECT_FALSE(head.headers.empty());
        });
        ASSERT_TRUE(response.ok()) << response.message();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(announced, c.announced);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->reason, c.reason);
        EXPECT_EQ(response->body.size(), c.body.size());
        EXPECT_TRUE(response->body == c.body);
        EXPECT_EQ(header(*response, "x-test"), c.from_hello ? std::optional<std::string>("yes") : std::nullopt);
        EXPECT_FALSE(header(*response, "location")) << "headers of a redirect leaked into the final answer";
    }
}

TEST_F(HttpClient, TheServerSeesTheRequestHeadersAndUserAgent) {
    const std::string path = "/headers-" + std::to_string(std::random_device{}());
    HttpRequest request;
    request.url = listeners.http + path + "#fragment";
    request.user_agent = "velmora-updater/9.8.7-rc.1";
    request.headers = {{"Accept", "application/octet-stream"}, {"X-Velmora-Probe", "caf\xC3\xA9 1"}};
    auto response = http_get(request);
    ASSERT_TRUE(response.ok()) << response.message();
    EXPECT_EQ(response->status, 404);

    auto seen = seen_by_server(path);
    ASSERT_EQ(seen.size(), 1u) << "the fragment must not be sent";
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["headers"]["accept"], "application/octet-stream");
    EXPECT_EQ(seen[0]["headers"]["user-agent"], "velmora-updater/9.8.7-rc.1");
    EXPECT_TRUE(seen[0]["headers"].contains("x-velmora-probe"));
}

// No usable answer, or a body cut short: failures. The head callback tells
// whether the final status had arrived.
TEST_F(HttpClient, BrokenTransfersFail) {
    struct Case {
        std::string url;
        bool head_seen;
    };
    const Case cases[] = {
        {listeners.http + "/truncated", true},
        {listeners.http + "/hang-up", false},
        {"http://127.0.0.1:1/", false},  // nothing listens on port 1
        {"ftp://127.0.0.1:21/file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request;
        request.url = c.url;
        std::optional<int> head_status;
        auto response = http_get(request, [&](const HttpResponse& head, auto) { head_status = head.status; });
        ASSERT_FALSE(response.ok()) << "status " << response->status;
        EXPECT_FALSE(response.message().empty());
        EXPECT_EQ(head_status.has_value(), c.head_seen);
        if (c.head_seen) {
            EXPECT_EQ(head_status, 200);
        }
#ifdef _WIN32
        // Failures that come from WinHTTP name its error code.
        if (!c.head_seen && c.url.rfind("ftp:", 0) != 0) {
            EXPECT_NE(response.message().find("(WinHTTP error "), std::string::npos) << response.message();
        }
#endif
    }
}

// A body may be as long as the request allows and not a byte longer,
// whether its length is announced or only counted as it arrives; an endless
// body ends at the bound instead of exhausting memory.
TEST_F(HttpClient, BodiesPastTheBoundFail) {
    struct Case {
        const char* path;
        std::uint64_t max_body_bytes;
        bool succeeds;
    };
    const Case cases[] = {
        {"/big", kBigBody.size(), true},
        {"/big", kBigBody.size() - 1, false},      // announced too long
        {"/chunked", kBigBody.size(), true},
        {"/chunked", kBigBody.size() - 1, false},  // counted too long
        {"/announces-too-much", 4096, false},      // refused before the body
        {"/endless", 4ull * 1024 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " within " + std::to_string(c.max_body_bytes));
        HttpRequest request;
        request.url = listeners.http + c.path;
        request.max_body_bytes = c.max_body_bytes;
        auto response = http_get(request);
        if (c.succeeds) {
            ASSERT_TRUE(response.ok()) << response.message();
            EXPECT_TRUE(response->body == kBigBody);
        } else {
            ASSERT_FALSE(response.ok()) << "a body of " << response->body.size() << " bytes was accepted";
            EXPECT_EQ(response.message(),
                      "the answer is larger than the limit of " + std::to_string(c.max_body_bytes) + " bytes");
        }
    }
}

// Silence ends a request wherever it falls; a transfer that keeps moving
// is not cut, though it lasts longer than the stall limit in all.
TEST_F(HttpClient, SilenceEndsARequestButASlowSteadyBodyDoesNot) {
    const std::chrono::milliseconds limit{2000};
#ifdef _WIN32
    // Seen under Wine 8: a silent peer was not ended by WinHTTP's receive
    // time-out (the test ran into ctest's limit); real Windows is asked.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine's WinHTTP does not end a silent wait";
#endif
    struct Case {
        const char* path;
        bool head_seen;
    };
    const Case stalled[] = {
        {"/silent", false},         // the request is taken, no answer comes
        {"/stall-mid-body", true},  // the answer stops halfway
    };
    for (const Case& c : stalled) {
        SCOPED_TRACE(c.path);
        HttpRequest request;
        request.url = listeners.http + c.path;
        request.stall_limit = limit;
        bool head_seen = false;
        auto response = http_get(request, [&](const HttpResponse&, auto) { head_seen = true; });
        ASSERT_FALSE(response.ok()) << "status " << response->status;
        EXPECT_EQ(response.message(), "no data arrived for 2000 ms");
        EXPECT_EQ(head_seen, c.head_seen);
    }

    // 15 bytes 200 ms apart: at least 2.8 s in all, more than the limit.
    HttpRequest request;
    request.url = listeners.http + "/trickle";
    request.stall_limit = limit;
    auto response = http_get(request);
    ASSERT_TRUE(response.ok()) << response.message();
    EXPECT_EQ(response->body, std::string(15, 't'));
}

// The low-speed rule is a sliding window, not an average: a drip fails,
// and so does a drip after a large burst (whose average stays high for a
// long time); a steady trickle that keeps the pace passes. The deadline ends
// a request that keeps moving. Small limits stand in for the product's
// 1,024 bytes per 60 s and 120 s.
TEST_F(HttpClient, DripsAndOverdueRequestsFail) {
    struct Case {
        const char* path;
        std::uint64_t low_speed_bytes;
        std::chrono::milliseconds window;
        std::optional<std::chrono::milliseconds> deadline;
        std::string failure;  // empty: the request succeeds
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        // One byte every 200 ms: at most 6 in a second.
        {"/drip", 100, milliseconds(1000), std::nullopt, "fewer than 100 bytes arrived in 1000 ms"},
        // 4,000 bytes at once, then the same drip.
        {"/burst-then-drip", 100, milliseconds(1000), std::nullopt, "fewer than 100 bytes arrived in 1000 ms"},
        // 15 bytes over 3 s, at least one in every 2 s.
        {"/trickle", 1, milliseconds(2000), std::nullopt, ""},
        {"/trickle", 1, milliseconds(2000), milliseconds(1000), "the request did not end within 1000 ms"},
        {"/hello", 1024, milliseconds(60'000), milliseconds(30'000), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.low_speed_bytes) + " per " +
                     std::to_string(c.window.count()) + " ms");
        HttpRequest request;
        request.url = listeners.http + c.path;
        request.low_speed_bytes = c.low_speed_bytes;
        request.low_speed_window = c.window;
        request.deadline = c.deadline;
        auto response = http_get(request);
        if (c.failure.empty()) {
            ASSERT_TRUE(response.ok()) << response.message();
            EXPECT_EQ(response->status, 200);
        } else {
            ASSERT_FALSE(response.ok()) << "a body of " << response->body.size() << " bytes was accepted";
            EXPECT_EQ(response.message(), c.failure);
        }
    }
}

// The rule on its own, on a made-up clock: 1,024 bytes per 60 s.
TEST(LowSpeedRule, AnyWindowWithTooFewBytesBreaksIt) {
    using namespace std::chrono_literals;
    const LowSpeedRule::Clock::time_point t0{};
    {
        // Silence: broken once a whole window has passed, not before.
        LowSpeedRule rule(1024, 60s, t0);
        EXPECT_FALSE(rule.broken(t0 + 59s));
        EXPECT_TRUE(rule.broken(t0 + 60s));
    }
    {
        // A megabyte at once, then a byte a second: the average stays far
        // above 1,024 bytes a minute for hours, the window does not.
        LowSpeedRule rule(1024, 60s, t0);
        rule.received(1 << 20, t0 + 1s);
        bool broken = false;
        auto at = t0 + 1s;
        for (int i = 0; i < 200 && !broken; ++i) {
            at += 1s;
            rule.received(1, at);
            broken = rule.broken(at);
        }
        EXPECT_TRUE(broken);
        EXPECT_LE(at, t0 + 63s);
        EXPECT_GE(at, t0 + 61s);
    }
    {
        // 1,100 bytes a minute, in one lump each minute: never broken.
        LowSpeedRule rule(1024, 60s, t0);
        int broken_at = -1;
        for (int second = 0; second < 1800 && broken_at < 0; ++second) {
            const auto at = t0 + std::chrono::seconds(second);
            if (second % 60 == 30) rule.received(1100, at);
            if (rule.broken(at)) broken_at = second;
        }
        EXPECT_EQ(broken_at, -1);
    }
    {
        // A fast transfer keeps few samples and stays unbroken.
        LowSpeedRule rule(1024, 60s, t0);
        for (int ms = 0; ms < 600'000; ms += 3) rule.received(16384, t0 + std::chrono::milliseconds(ms));
        EXPECT_FALSE(rule.broken(t0 + 600s));
    }
}

#ifndef _WIN32
// The Linux client takes at most 256 KiB of headers (WinHTTP has its own,
// smaller bound).
TEST_F(HttpClient, HeadsPastTheBoundFail) {
    struct Case {
        const char* path;
        bool succeeds;
    };
    const Case cases[] = {{"/head-250k", true}, {"/head-270k", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request;
        request.url = listeners.http + c.path;
        auto response = http_get(request);
        if (c.succeeds) {
            ASSERT_TRUE(response.ok()) << response.message();
            EXPECT_EQ(response->body, "ok");
            EXPECT_GT(response->headers.size(), 240u);
        } else {
            ASSERT_FALSE(response.ok()) << "a head of " << response->headers.size() << " headers was accepted";
            EXPECT_EQ(response.message(), "the answer's head is larger than the limit of 262144 bytes");
        }
    }
}
#endif

// Self-signed certificates are never trusted; each flag waives one check.
TEST_F(HttpClient, CertificateChecksAndTheirWaivers) {
    if (!https_available()) GTEST_SKIP() << "no HTTPS listeners (openssl missing)";
    struct Case {
        const std::string& base;
        bool accept_invalid_certs;
        bool accept_invalid_hostnames;
        bool succeeds;
    };
    const Case cases[] = {
        {listeners.https, false, false, false},
        {listeners.https, false, true, false},
        {listeners.https, true, false, true},
        {listeners.https_wrong_host, false, false, false},
        {listeners.https_wrong_host, true, false, false},
        {listeners.https_wrong_host, false, true, false},
        {listeners.https_wrong_host, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + (c.accept_invalid_certs ? " certs waived" : "") +
                     (c.accept_invalid_hostnames ? " host names waived" : ""));
        HttpRequest request;
        request.url = c.base + "/moved";
        request.accept_invalid_certs = c.accept_invalid_certs;
        request.accept_invalid_hostnames = c.accept_invalid_hostnames;
        bool head_seen = false;
        auto response = http_get(request, [&](const HttpResponse&, auto) { head_seen = true; });
        EXPECT_EQ(response.ok(), c.succeeds) << (response.ok() ? "accepted" : response.message());
        EXPECT_EQ(head_seen, c.succeeds);
        if (response.ok()) {
            // The redirect stayed on the same waived listener.
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, "hello world");
        }
    }
}

// An https answer that redirects to plain http is followed only when
// insecure transport is allowed; otherwise the plain listener sees nothing.
TEST_F(HttpClient, AnHttpsRequestIsNotRedirectedToPlainHttpUnlessAllowed) {
    if (!https_available()) GTEST_SKIP() << "no HTTPS listener (openssl missing)";
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "insecure transport allowed" : "insecure transport not allowed");
        const auto before = seen_by_server("/downgraded").size();
        HttpRequest request;
        request.url = listeners.https + "/to-plain-http";
        request.accept_invalid_certs = true;  // the listener's certificate is self-signed
        request.allow_insecure_transport = allow;
        auto response = http_get(request);
        const auto reached = seen_by_server("/downgraded").size() - before;
        if (allow) {
            ASSERT_TRUE(response.ok()) << response.message();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, "over plain http");
            EXPECT_EQ(reached, 1u);
        } else {
            // Refused as a failure (libcurl) or handed back as the redirect
            // itself (WinHTTP); either way nothing was fetched over http.
            if (response.ok()) {
                EXPECT_EQ(response->status, 302);
            }
            EXPECT_EQ(reached, 0u) << "the request was downgraded to plain http";
        }
    }
}

}  // namespace
}  // namespace velmora::platform
