#include "common/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host_shell.h"

namespace velmora {
namespace {

struct Expected {
    const char* input;
    const char* href;    // nullptr: the parse must fail
    const char* host;    // nullptr: no host
    int port;            // -1: no port
    const char* scheme;
};

// Expected values are what a browser's URL object reports for these inputs.
const Expected kCases[] = {
    // The loopback server and the guard's look-alikes.
    {"http://127.0.0.1:5123/", "http://127.0.0.1:5123/", "127.0.0.1", 5123, "http"},
    {"HTTP://127.0.0.1:5123/any/path?x#y", "http://127.0.0.1:5123/any/path?x#y", "127.0.0.1", 5123, "http"},
    {"http://127.0.0.1.:5123/", "http://127.0.0.1:5123/", "127.0.0.1", 5123, "http"},
    {"http://0x7f.1:5123/", "http://127.0.0.1:5123/", "127.0.0.1", 5123, "http"},
    {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", -1, "http"},
    {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1", -1, "http"},
    {"http://127.1/", "http://127.0.0.1/", "127.0.0.1", -1, "http"},
    {"http://127.0.0.1:5123@evil.example/", "http://127.0.0.1:5123@evil.example/", "evil.example", -1, "http"},
    {"http://127.0.0.1:80/", "http://127.0.0.1/", "127.0.0.1", -1, "http"},
    {"http://127.0.0.1:0/", "http://127.0.0.1:0/", "127.0.0.1", 0, "http"},
    {"http://127.0.0.1:65535/", "http://127.0.0.1:65535/", "127.0.0.1", 65535, "http"},
    {"http://127.0.0.1:65536/", nullptr, nullptr, -1, nullptr},
    {"http://127.0.0.1:00080/", "http://127.0.0.1/", "127.0.0.1", -1, "http"},
    {"http://127.0.0.1:5x/", nullptr, nullptr, -1, nullptr},
    {"http://256.0.0.1/", nullptr, nullptr, -1, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr, -1, nullptr},
    {"http://4294967296/", nullptr, nullptr, -1, nullptr},
    {"http://[::1]:5123/", "http://[::1]:5123/", "[::1]", 5123, "http"},
    {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", -1, "http"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", -1, "http"},
    {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]", -1, "http"},
    {"http://[::1/", nullptr, nullptr, -1, nullptr},
    {"https://velmora.localhost/index.html", "https://velmora.localhost/index.html", "velmora.localhost", -1, "https"},
    {"https://velmora.localhost.evil.example/", "https://velmora.localhost.evil.example/",
     "velmora.localhost.evil.example", -1, "https"},
    {"https://EXAMPLE.com:443/", "https://example.com/", "example.com", -1, "https"},
    {"http://ex%41mple.com/", "http://example.com/", "example.com", -1, "http"},
    {"http://exa mple.com/", nullptr, nullptr, -1, nullptr},
    {"http:///x", "http://x/", "x", -1, "http"},
    {"http://", nullptr, nullptr, -1, nullptr},
    {"http://user@/", nullptr, nullptr, -1, nullptr},
    {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com", -1, "http"},
    {" \thttp://exa\nmple.com/a\tb \x01", "http://example.com/ab", "example.com", -1, "http"},
    // Paths, queries and fragments.
    {"https://h/a/./b/../c/%2e%2E/d", "https://h/a/d", "h", -1, "https"},
    {"https://h/{{target}}/x?v={{current_version}}#{f}",
     "https://h/%7B%7Btarget%7D%7D/x?v={{current_version}}#{f}", "h", -1, "https"},
    {"https://h/%7B%7Btarget%7D%7D", "https://h/%7B%7Btarget%7D%7D", "h", -1, "https"},
    {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f", "h", -1, "https"},
    {"https://h/?'", "https://h/?%27", "h", -1, "https"},
    {"sc://h/?'", "sc://h/?'", "h", -1, "sc"},
    {"https://h/\xC3\xA4", "https://h/%C3%A4", "h", -1, "https"},
    {"https://user:p@ss@h/", "https://user:p%40ss@h/", "h", -1, "https"},
    {"https://a b:c@h/", "https://a%20b:c@h/", "h", -1, "https"},
    // Non-special schemes.
    {"about:blank", "about:blank", nullptr, -1, "about"},
    {"about:blank#x", "about:blank#x", nullptr, -1, "about"},
    {"about:srcdoc", "about:srcdoc", nullptr, -1, "about"},
    {"javascript:alert(1)", "javascript:alert(1)", nullptr, -1, "javascript"},
    {"data:text/html,x", "data:text/html,x", nullptr, -1, "data"},
    {"blob:http://a/b", "blob:http://a/b", nullptr, -1, "blob"},
    {"mailto:a@b.example", "mailto:a@b.example", nullptr, -1, "mailto"},
    {"velmora://localhost/index.html", "velmora://localhost/index.html", "localhost", -1, "velmora"},
    {"VELMORA://LocalHost/", "velmora://LocalHost/", "LocalHost", -1, "velmora"},
    {"sc://", "sc://", "", -1, "sc"},
    {"sc:/a/../..//b", "sc:/.//b", nullptr, -1, "sc"},
    {"ws://h:80/", "ws://h/", "h", -1, "ws"},
    {"ftp://h:21/", "ftp://h/", "h", -1, "ftp"},
    {"file:///etc/passwd", "file:///etc/passwd", "", -1, "file"},
    {"file://localhost/etc", "file:///etc", "", -1, "file"},
    {"file:///C:/x/../..", "file:///C:/", "", -1, "file"},
    // No scheme at all.
    {"", nullptr, nullptr, -1, nullptr},
    {"//h/", nullptr, nullptr, -1, nullptr},
    {"1http://h/", nullptr, nullptr, -1, nullptr},
    {"127.0.0.1:5123", nullptr, nullptr, -1, nullptr},
};

TEST(Url, ParsesLikeABrowser) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        if (!c.href) {
            EXPECT_FALSE(url.ok()) << url->href();
            continue;
        }
        ASSERT_TRUE(url.ok()) << url.message();
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host.has_value(), c.host != nullptr);
        if (c.host && url->host) {
            EXPECT_EQ(*url->host, c.host);
        }
        EXPECT_EQ(url->port.has_value(), c.port >= 0);
        if (c.port >= 0 && url->port) {
            EXPECT_EQ(*url->port, c.port);
        }
        // What href() prints must read back to itself.
        auto again = parse_url(url->href());
        ASSERT_TRUE(again.ok()) << again.message();
        EXPECT_EQ(again->href(), url->href());
    }
}

TEST(Url, RejectsHostsNeedingIdnaWithAReason) {
    for (const char* input : {"http://\xC3\xBCnicode.example/", "http://xn--nxasmq6b.example/", "http://ex%C3%A4mple.com/"}) {
        auto url = parse_url(input);
        ASSERT_FALSE(url.ok()) << input;
        EXPECT_NE(url.message().find("IDNA"), std::string::npos) << url.message();
    }
}

// --- Differential check against node's URL implementation ------------------

// Inputs node accepts but this parser rejects on purpose: the host would need
// IDNA (Unicode or punycode labels), which this program has no use for.
const std::vector<std::string> kIdnaOnly = {
    "http://\xC3\xBCnicode.example/",
    "http://xn--nxasmq6b.example/",
    "http://ex%C3%A4mple.com/",
    "https://B\xC3\xBC" "cher.example/",
    "http://\xEF\xBC\xA1.example/",  // full-width A
};

const std::vector<std::string> kDifferentialInputs = {
    // Loopback and look-alikes.
    "http://127.0.0.1:5123/", "http://127.0.0.1:5123@evil.example/", "http://127.0.0.1.:5123/", "http://[::1]:5123/",
    "HTTP://127.0.0.1:5123/", "http://127.0.0.1:5123.evil.example/", "http://127.0.0.1%3A5123/",
    "http://127.0.0.1%2f@evil/", "http://evil.example#@127.0.0.1:5123/", "http://evil.example\\@127.0.0.1:5123/",
    "http://evil.example?@127.0.0.1:5123/", "http://localhost:5123/", "https://127.0.0.1:5123/",
    "http://127.0.0.1/", "http://127.0.0.1:80/", "http://127.0.0.1:/", "http://127.0.0.1:0/",
    "http://127.0.0.1:65535/", "http://127.0.0.1:65536/", "http://127.0.0.1:99999999999999999999/",
    "http://127.0.0.1:000000000000005123/", "http://127.0.0.1:-1/", "http://127.0.0.1:+80/", "http://127.0.0.1: 80/",
    "https://velmora.localhost.evil.example/", "https://velmora.localhost/", "http://velmora.localhost:8080/x",
    "https://VELMORA.LOCALHOST/index.html", "https://velmora.localhost./",
    // IPv4 forms.
    "http://0x7f.1/", "http://0x7F.0.0.1/", "http://0177.1/", "http://2130706433/", "http://0x7f000001/",
    "http://127.0.1/", "http://1.2.3.4.5/", "http://1.2.3.4./", "http://1.2.3.4../", "http://256.0.0.1/",
    "http://1.256/", "http://1.16777216/", "http://1.16777215/", "http://4294967295/", "http://4294967296/",
    "http://0x100000000/", "http://0x/", "http://0x.0x.0/", "http://09/", "http://08.1/", "http://0xg/",
    "http://1.2.3.0x/", "http://a.b.c.1/", "http://a.1b/", "http://1.a/", "http://.1/", "http://1..2/",
    "http://00000000000000000000000000000000001/", "http://0x00000000000000000000000000000000000000ff/",
    "http://999999999999999999999999/",
    // IPv6 forms.
    "http://[0:0:0:0:0:0:0:1]/", "http://[::]/", "http://[1::]/", "http://[1:0:0:2:0:0:0:3]/",
    "http://[1:0::0:2]/", "http://[::ffff:127.0.0.1]/", "http://[::127.0.0.1.]/", "http://[::1.2.3]/",
    "http://[::01.2.3.4]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1:2:3:4:5:6:7]/", "http://[::1::]/",
    "http://[::1/", "http://::1]/", "http://[ABCD::EF]:8080/", "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[:1]/",
    "http://[1:]/", "http://[12345::]/", "sc://[::1]/", "sc://[x]/",
    // Hosts.
    "http://ex%41mple.com/", "http://exa mple.com/", "http://exa%20mple.com/", "http://ex<ample/", "http://ex^ample/",
    "http://ex|ample/", "http://ex%ample/", "http://ex%25ample/", "http://a_b-c.example/", "http://*.example/",
    "http://ex%00ample/", "http://EXAMPLE.COM./", "http://example..com/", "http://./", "http://../", "http:///x",
    "http:/x", "http:x", "http:\\\\x\\y", "http://", "http://@/", "http://user@/", "http://:@h/", "http://u:@h/",
    "http://:p@h/", "http://a@b@c/", "http://a:b:c@h/", "http://a%40b@h/", "http://a b@h/", "http://\xC3\xA4@h/",
    "http://h:8080@/", "sc://a b/", "sc://%/", "sc://%41/", "sc://A/", "sc://a:1/", "sc://:1/", "sc://@/",
    "sc://u@h/", "sc:///x", "sc:////x",
    // Paths.
    "https://h/a/./b/../c/%2e%2E/d", "https://h/a/b/..", "https://h/a/b/.", "https://h/..", "https://h/a/%2e",
    "https://h/a/.%2E/b", "https://h/a/...", "https://h/{{target}}/{{arch}}/latest.json",
    "https://h/%7B%7Btarget%7D%7D", "https://h/a b", "https://h/a\"b<c>d`e", "https://h/^|[]", "https://h/a?b#c",
    "https://h/\xC3\xA4\xE2\x82\xAC", "https://h/%zz", "https://h\\a\\..\\b", "https://h/a\\b", "sc://h/a\\b",
    "sc:/a/../..//b", "sc:a/../b", "https://h/a//b", "https://h//",
    // Queries and fragments.
    "https://h/?v={{current_version}}&t={{target}}", "https://h/?a b'c\"d<e>f`g{h}", "sc://h/?a b'c",
    "https://h/?#", "https://h/#", "https://h/?a#b#c", "https://h/#a b\"<>`{}", "https://h/?\xC3\xA4#\xC3\xA4",
    "https://h/?%7B", "about:blank?x",
    // Whitespace and controls.
    " \thttp://h/ ", "\x01http://h/\x1F", "http://h/a\tb\nc\rd", "ht\ntp://h/", "http://h\t:8\n0/",
    "http://h/a b ", "javascript:alert(1) ", "data:x #y", "data:x ?y",
    // Non-special schemes.
    "about:blank", "about:blank#x", "about:blank#top", "about:srcdoc", "ABOUT:BLANK", "about:", "about:blank/",
    "javascript:alert(1)", "JavaScript:alert(document.cookie)", "data:text/html,x",
    "data:text/html;base64,PGgxPg==", "blob:http://a/b", "blob:https://velmora.localhost/0b5f",
    "velmora://localhost/index.html", "velmora://localhost", "mailto:a@b.example", "mailto:a@b.example?subject=x y",
    "tel:+1 555", "web+demo:/.//not-a-host/", "view-source:http://h/", "a.b-c+d://h/", "sc:\xC3\xA4",
    // Other special schemes.
    "ws://h:80/", "wss://h:443/x", "ws://h:443/", "ftp://h:21/", "ftp://u:p@h:2121/d", "file:///etc/passwd",
    "file://localhost/etc/passwd", "file:/etc/passwd", "file:etc/passwd", "file:///C:/x", "file:///C|/x",
    "file://C:/x", "file:///C:/x/../..", "file://host/share/x", "file://HOST/x", "file:///a/%2e%2e/b",
    // No usable scheme.
    "", "  ", "//h/", "/a", "1http://h/", "127.0.0.1:5123", "h:", "-x:y", "http//h/",
};

// The host's node, under Wine too.
bool node_available() { return testing_support::host_tool_available("node --version"); }

std::filesystem::path unique_temp_dir(const char* stem) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}

const char* const kNodeScript = R"JS(
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((s) => {
  try {
    const u = new URL(s);
    return { ok: true, href: u.href, hostname: u.hostname, port: u.port, pathname: u.pathname,
             search: u.search, hash: u.hash };
  } catch (e) {
    return { ok: false };
  }
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
)JS";

TEST(Url, AgreesWithNode) {
    if (!node_available()) GTEST_SKIP() << "node is not on PATH";
    std::vector<std::string> inputs = kDifferentialInputs;
    inputs.insert(inputs.end(), kIdnaOnly.begin(), kIdnaOnly.end());

    auto dir = unique_temp_dir("vl-url-ref");
    {
        std::ofstream(dir / "ref.js") << kNodeScript;
        std::ofstream(dir / "in.json", std::ios::binary) << nlohmann::json(inputs).dump();
    }
    using testing_support::host_path;
    using testing_support::host_quoted;
    const std::string cmd = "node " + host_quoted(host_path(dir / "ref.js")) + " " +
                            host_quoted(host_path(dir / "in.json")) + " " + host_quoted(host_path(dir / "out.json"));
    ASSERT_EQ(testing_support::host_shell(cmd), 0) << cmd;
    std::ifstream out(dir / "out.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    out.close();  // Windows removes no file that is still open
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    nlohmann::json ref = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(ref.is_array());
    ASSERT_EQ(ref.size(), inputs.size());

    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        const auto& r = ref[i];
        SCOPED_TRACE(nlohmann::json(input).dump());
        auto url = parse_url(input);
        bool idna = std::find(kIdnaOnly.begin(), kIdnaOnly.end(), input) != kIdnaOnly.end();
        if (idna) {
            // Keeps the exception list honest: node must accept these.
            EXPECT_TRUE(r["ok"].get<bool>());
            EXPECT_TRUE(!url.ok() && url.message().find("IDNA") != std::string::npos);
            continue;
        }
        EXPECT_EQ(url.ok(), r["ok"].get<bool>()) << (url.ok() ? url->href() : url.message());
        if (!url.ok() || !r["ok"].get<bool>()) continue;
        EXPECT_EQ(url->href(), r["href"].get<std::string>());
        EXPECT_EQ(url->host.value_or(""), r["hostname"].get<std::string>());
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "", r["port"].get<std::string>());
        EXPECT_EQ(url->path, r["pathname"].get<std::string>());
        EXPECT_EQ(url->query && !url->query->empty() ? "?" + *url->query : "", r["search"].get<std::string>());
        EXPECT_EQ(url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "",
                  r["hash"].get<std::string>());
    }
}

// Whether a host needs IDNA, judged from node's reading and the input: a
// punycode label ("xn--") in node's host name, or a domain written with
// bytes outside ASCII, raw or percent-encoded.
bool needs_idna(const std::string& input, const std::string& node_hostname) {
    for (std::size_t at = 0; at <= node_hostname.size();) {
        const std::size_t end = std::min(node_hostname.find('.', at), node_hostname.size());
        if (end - at >= 4 && node_hostname.compare(at, 4, "xn--") == 0) return true;
        at = end + 1;
    }
    // Only the special schemes' hosts are domain names; a host of another
    // scheme is kept as written (percent-encoded).
    const auto slashes = input.find("://");
    if (slashes == std::string::npos) return false;
    std::string scheme = input.substr(0, slashes);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp") return false;
    const std::size_t start = slashes + 3;
    std::string host = input.substr(start, input.find_first_of("/?#\\", start) - start);
    if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);  // past the user info
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (static_cast<unsigned char>(host[i]) >= 0x80) return true;
        if (host[i] == '%' && i + 1 < host.size() && std::strchr("89abcdefABCDEF", host[i + 1])) return true;
    }
    return false;
}

// The URL seeds of the fuzz target and node's reading of each, made once by
// tests/fuzz/make_url_seeds.js and committed, so this comparison runs
// wherever the tests do, with or without node.
TEST(Url, AgreesWithTheCommittedNodeReference) {
    std::ifstream file(VL_SOURCE_DIR "/tests/fuzz/url_node_reference.json", std::ios::binary);
    ASSERT_TRUE(file) << "tests/fuzz/url_node_reference.json cannot be read";
    const auto reference = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(reference.is_object() && reference["results"].is_array());
    ASSERT_GT(reference["results"].size(), 200u);

    for (const auto& r : reference["results"]) {
        const std::string input = r["input"].get<std::string>();
        SCOPED_TRACE(nlohmann::json(input).dump());
        const auto url = parse_url(input);
        // Hosts needing IDNA are refused on purpose: excused only where the
        // host needs it, never for an IDNA error on any other input.
        if (r["ok"].get<bool>() && needs_idna(input, r["hostname"].get<std::string>())) {
            EXPECT_TRUE(!url.ok() && url.message().find("IDNA") != std::string::npos)
                << (url.ok() ? url->href() : url.message());
            continue;
        }
        ASSERT_EQ(url.ok(), r["ok"].get<bool>()) << (url.ok() ? url->href() : url.message());
        if (!url.ok()) continue;
        EXPECT_EQ(url->href(), r["href"].get<std::string>());
        EXPECT_EQ(url->scheme + ":", r["protocol"].get<std::string>());
        EXPECT_EQ(url->host.value_or(""), r["hostname"].get<std::string>());
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "", r["port"].get<std::string>());
        EXPECT_EQ(url->path, r["pathname"].get<std::string>());
        EXPECT_EQ(url->query && !url->query->empty() ? "?" + *url->query : "", r["search"].get<std::string>());
        EXPECT_EQ(url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "", r["hash"].get<std::string>());
    }
}

}  // namespace
}  // namespace velmora
