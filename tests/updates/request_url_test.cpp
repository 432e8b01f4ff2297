/*
 * Checks how request_url fills the {{...}} variables of an update endpoint and normalises the URL,
 * and how percent_encode_version escapes a version string. The helper fill builds the current
 * version, calls request_url with a bundle kind (nsis by default) and returns the href. When the
 * call fails it records a test failure and returns an empty string, so the following EXPECT_EQ
 * also shows the mismatch.
 */
#include "updates/request_url.h"

#include <gtest/gtest.h>

#include "updates/build_target.h"

namespace velmora::updates {
namespace {

// Only for literals that parse; value() is taken without a check.
SemVer version(const char* text) { return parse_semver(text).value(); }

std::string fill(const char* endpoint, const char* current = "0.2.0", std::string_view bundle = "nsis") {
    auto url = request_url(endpoint, version(current), bundle);
    // The endpoint is streamed first so a failing case names itself; message() is only read when
    // url holds an error.
    EXPECT_TRUE(url.ok()) << endpoint << ": " << (url ? "" : url.message());
    return url ? url->href() : std::string();
}

// Only bytes below 0x20, 0x7F, bytes from 0x80 up and '+' become uppercase %XX; space, '~' and URL
// delimiters such as '/', '?', '#' and '%' pass unchanged, so "1.0.0+7" gives "1.0.0%2B7".
TEST(PercentEncodeVersion, OnlyControlNonAsciiAndPlusAreEncoded) {
    struct Case { std::string in, out; };
    // The control-byte case is built with an explicit length of 6 so every byte is kept; 0x20 and
    // 0x7E come out as a space and '~'.
    const Case cases[] = {
        {"1.0.0", "1.0.0"},
        {"1.0.0+7", "1.0.0%2B7"},
        {"1.0.0-rc.1+build.5-x", "1.0.0-rc.1%2Bbuild.5-x"},
        {std::string("a\x01\x1F\x20\x7E\x7F", 6), "a%01%1F ~%7F"},
        {"\xC3\xA9\xFF", "%C3%A9%FF"},
        {"/?#&=%{}", "/?#&=%{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_encode_version(c.in), c.out) << c.in;
}

TEST(RequestUrl, WithoutVariablesTheNormalisedEndpointIsRequested) {
    EXPECT_EQ(fill("https://downloads.example.com/downloads/velmora/latest.json"),
              "https://downloads.example.com/downloads/velmora/latest.json");
    // Scheme and host are lower-cased, the default port 443 is dropped and dot segments are
    // resolved: /a/./b/../latest.json becomes /a/latest.json.
    EXPECT_EQ(fill("HTTPS://Downloads.Example.COM:443/a/./b/../latest.json"), "https://downloads.example.com/a/latest.json");
    // An empty path becomes "/".
    EXPECT_EQ(fill("https://example.com"), "https://example.com/");
}

TEST(RequestUrl, VariablesInPathQueryAndHostAreReplaced) {
    // kBuildTarget and kBuildArch are the expected fills for {{target}} and {{arch}}.
    const std::string target(kBuildTarget), arch(kBuildArch);
    // The installer kind is the installed copy's, given by the caller.
    for (const char* bundle : {"nsis", "msi", "deb"})
        EXPECT_EQ(fill("https://example.com/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}&k={{bundle_type}}",
                       "1.0.0+7", bundle),
                  "https://example.com/" + target + "/" + arch + "/" + bundle + "?v=1.0.0%2B7&k=" + bundle);
    // A variable used twice is replaced each time, and the '-' and '.' of a prerelease need no
    // escaping.
    EXPECT_EQ(fill("https://example.com/u/{{current_version}}/{{target}}-{{target}}.json?a={{arch}}&b={{arch}}",
                   "2.1.0-beta.3"),
              "https://example.com/u/2.1.0-beta.3/" + target + "-" + target + ".json?a=" + arch + "&b=" + arch);
    EXPECT_EQ(fill("https://{{target}}.example.com/latest.json"), "https://" + target + ".example.com/latest.json");
    // The version keeps its encoding in the path as well.
    EXPECT_EQ(fill("https://example.com/{{current_version}}", "1.0.0+7"), "https://example.com/1.0.0%2B7");
    // Unknown variables stay as the parser normalised them.
    EXPECT_EQ(fill("https://example.com/{{os}}?x={{os}}"), "https://example.com/%7B%7Bos%7D%7D?x={{os}}");
}

TEST(RequestUrl, AnEndpointThatIsNoUrlFails) {
    EXPECT_FALSE(request_url("not a url", version("1.0.0"), "nsis").ok());
    // A variable in the port position is not accepted: the endpoint fails instead of being filled.
    EXPECT_FALSE(request_url("https://example.com:{{arch}}/", version("1.0.0"), "nsis").ok());
}

}  // namespace
}  // namespace velmora::updates
