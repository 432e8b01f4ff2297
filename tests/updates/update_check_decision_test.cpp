/*
 * Tests the offline half of the update check. It covers which platform keys a build looks for,
 * whether a release is offered against the current version, and how decide_update turns a parsed
 * manifest and settings into a CheckOutcome: NoUpdate, an UpdateRecord or an Error. The Decision
 * fixture parses a JSON document with parse_release_manifest, sets allow_downgrades and calls
 * decide_update with a key list. That list defaults to the Windows NSIS pair, so each test states
 * only the document and the current version.
 */
#include "updates/update_decision.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updates/build_target.h"

namespace velmora::updates {
namespace {

using nlohmann::json;

// Only for literals that parse; value() is taken without a check.
SemVer version(const char* text) { return parse_semver(text).value(); }

// platform_keys puts target-arch-kind first and target-arch second; the "unknown" kind gives only
// target-arch. build_platform_keys uses this build's target and arch, so its expectation depends
// on the platform compiled for.
TEST(PlatformKeys, KindFirstThenTargetAndArch) {
    EXPECT_EQ(platform_keys("windows", "x86_64", "nsis"),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(platform_keys("linux", "x86_64", "unknown"), (std::vector<std::string>{"linux-x86_64"}));
#ifdef _WIN32
    EXPECT_EQ(build_platform_keys("nsis"), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(build_platform_keys("msi"), (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
#else
    EXPECT_EQ(build_platform_keys("deb"), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
#endif
}

// Without downgrades, only a strictly higher version is offered. A prerelease ranks below its
// release, numeric parts compare as numbers (rc.10 above rc.9, 10.0.0 above 2.0.0), and build
// metadata also orders here (1.0.0+1 above 1.0.0, +2 above +1). With downgrades, any version that
// differs, even only in build metadata, is offered; an identical one never is.
TEST(ReleaseOffered, Table) {
    struct Case { const char* release; const char* current; bool downgrades; bool offered; };
    const Case cases[] = {
        {"1.0.1", "1.0.0", false, true},
        {"1.0.0", "1.0.0", false, false},
        {"0.9.9", "1.0.0", false, false},
        {"1.0.0-beta.1", "1.0.0", false, false},
        {"1.0.1-beta.1", "1.0.0", false, true},
        {"1.0.0-beta.2", "1.0.0-beta.1", false, true},
        {"1.0.0-beta.1", "1.0.0-alpha.9", false, true},
        {"1.0.0-rc.10", "1.0.0-rc.9", false, true},
        {"1.0.0+2", "1.0.0+1", false, true},
        {"1.0.0+1", "1.0.0", false, true},
        {"1.0.0", "1.0.0+1", false, false},
        {"2.0.0", "10.0.0", false, false},
        // With downgrades allowed, any difference is offered.
        {"0.9.9", "1.0.0", true, true},
        {"1.0.0", "1.0.0", true, false},
        {"1.0.0-beta.1", "1.0.0", true, true},
        {"1.0.0", "1.0.0+1", true, true},
        {"1.0.0+1", "1.0.0+1", true, false},
        {"1.0.1", "1.0.0", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(release_offered(version(c.release), version(c.current), c.downgrades), c.offered)
            << c.release << " vs " << c.current << (c.downgrades ? " (downgrades allowed)" : "");
}

class Decision : public ::testing::Test {
protected:
    // settings lives on the fixture, so a test may set other fields before calling; keys defaults
    // to the order an NSIS install on Windows uses.
    CheckOutcome decide(const json& document, const char* current, bool downgrades = false,
                        std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"}) {
        auto manifest = parse_release_manifest(document);
        EXPECT_TRUE(manifest.ok()) << manifest.message();
        settings.allow_downgrades = downgrades;
        return decide_update(*manifest, settings, version(current), keys);
    }
    // Both url and signature carry the name, so the record shows which entry was chosen.
    static json entry(const char* name) {
        return {{"url", std::string("https://e.example/") + name}, {"signature", std::string("sig-") + name}};
    }
    UpdateSettings settings;
};

// The entry is picked by the order of the keys, not by the order in the JSON object. The NSIS
// entry wins in either order, the plain key is used when no NSIS entry exists, and other targets'
// entries are ignored.
TEST_F(Decision, ThePlatformEntryIsChosenByKeyOrder) {
    struct Case { json platforms; const char* chosen; };
    const Case cases[] = {
        {{{"windows-x86_64-nsis", entry("nsis")}, {"windows-x86_64", entry("plain")}}, "nsis"},
        {{{"windows-x86_64", entry("plain")}, {"windows-x86_64-nsis", entry("nsis")}}, "nsis"},
        {{{"windows-x86_64", entry("plain")}, {"linux-x86_64", entry("linux")}}, "plain"},
    };
    for (const Case& c : cases) {
        auto outcome = decide({{"version", "1.3.0"}, {"platforms", c.platforms}}, "1.2.0");
        ASSERT_TRUE(std::holds_alternative<UpdateRecord>(outcome)) << c.platforms;
        const auto& record = std::get<UpdateRecord>(outcome);
        EXPECT_EQ(record.download_url, std::string("https://e.example/") + c.chosen);
        EXPECT_EQ(record.signature, std::string("sig-") + c.chosen);
    }
}

// Keys match case-sensitively, so "Windows-x86_64" does not count, and an msi entry does not stand
// in for nsis. The error lists every key tried, comma-separated in order.
TEST_F(Decision, NoMatchingEntryFailsNamingEveryKeyTried) {
    auto outcome = decide({{"version", "1.3.0"}, {"platforms", {{"windows-x86_64-msi", entry("msi")},
                                                                {"Windows-x86_64", entry("case")}}}},
                          "1.2.0");
    ASSERT_TRUE(std::holds_alternative<Error>(outcome));
    EXPECT_NE(std::get<Error>(outcome).message.find("windows-x86_64-nsis, windows-x86_64"), std::string::npos)
        << std::get<Error>(outcome).message;
}

// The platform entry is only looked up for an offered release, so an equal or lower version gives
// NoUpdate despite the missing entry. With downgrades allowed, 1.2.0 is offered against 1.3.0 and
// the missing entry becomes an Error.
TEST_F(Decision, AReleaseNotOfferedNeedsNoEntryForThisPlatform) {
    const json document = {{"version", "1.2.0"}, {"platforms", {{"darwin-aarch64", entry("mac")}}}};
    EXPECT_TRUE(std::holds_alternative<NoUpdate>(decide(document, "1.2.0")));
    EXPECT_TRUE(std::holds_alternative<NoUpdate>(decide(document, "1.3.0")));
    EXPECT_TRUE(std::holds_alternative<Error>(decide(document, "1.3.0", /*downgrades=*/true)));
}

// A manifest with url and signature at its top level and no platforms is used for any key list;
// "v2.0.0" still parses.
TEST_F(Decision, TheDynamicFormNeedsNoKey) {
    auto outcome = decide({{"version", "v2.0.0"}, {"url", "https://e.example/any"}, {"signature", "s"}}, "1.0.0",
                          false, {"linux-x86_64"});
    ASSERT_TRUE(std::holds_alternative<UpdateRecord>(outcome));
    EXPECT_EQ(std::get<UpdateRecord>(outcome).download_url, "https://e.example/any");
    EXPECT_EQ(std::get<UpdateRecord>(outcome).signature, "s");
}

// The record takes version, notes and date from the manifest and carries the settings. "vv1.3.0+5"
// loses both prefixes, the notes keep their newlines, and 2024-05-01T10:30:00Z becomes 1714521600
// + 10.5 h × 3600 = 1714559400. current_version is the current version's text, and the extra
// "custom" field does not stop the manifest from parsing.
TEST_F(Decision, TheRecordCarriesTheManifestAndTheSettings) {
    settings.pubkey = "the key";
    settings.require_signed_version = true;
    settings.dangerous_accept_invalid_certs = true;
    settings.windows.install_mode = InstallMode::Quiet;
    const json document = {{"version", "vv1.3.0+5"},
                           {"notes", "\nNew things\n"},
                           {"pub_date", "2024-05-01T10:30:00Z"},
                           {"custom", {1, 2}},
                           {"platforms", {{"windows-x86_64", entry("w")}}}};
    auto outcome = decide(document, "1.2.0-rc.1");
    ASSERT_TRUE(std::holds_alternative<UpdateRecord>(outcome));
    const auto& r = std::get<UpdateRecord>(outcome);
    EXPECT_EQ(r.version.to_string(), "1.3.0+5");
    EXPECT_EQ(r.current_version, "1.2.0-rc.1");
    EXPECT_EQ(r.notes, "\nNew things\n");
    ASSERT_TRUE(r.date);
    EXPECT_EQ(r.date->unix_seconds, 1714559400);
    EXPECT_EQ(r.settings.pubkey, "the key");
    EXPECT_TRUE(r.settings.require_signed_version);
    EXPECT_TRUE(r.settings.dangerous_accept_invalid_certs);
    EXPECT_EQ(r.settings.windows.install_mode, InstallMode::Quiet);
}

}  // namespace
}  // namespace velmora::updates
