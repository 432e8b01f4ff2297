/*
 * Tests read_update_settings, which turns the updater JSON into UpdateSettings or a failure
 * message, and settings_for_assembly, which prefixes that failure. Only pubkey is required. Each
 * other key has a camelCase and a hyphenated spelling, and unknown keys are ignored. Wrong types,
 * both spellings given at once, and non-https endpoints without the insecure flag are rejected.
 * The last tests read the values the build compiles in.
 */
#include "updates/update_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::updates {
namespace {

using nlohmann::json;

// On failure, records a test failure naming the text and message, then returns default settings so
// the caller's field checks still run and fail visibly.
UpdateSettings read_ok(const char* text) {
    auto settings = read_update_settings(json::parse(text));
    EXPECT_TRUE(settings.ok()) << text << ": " << (settings ? "" : settings.message());
    return settings ? *settings : UpdateSettings{};
}

// With pubkey alone, every flag is off, endpoints are empty, and the Windows install mode is
// Passive.
TEST(UpdateSettings, OnlyAKeyGivesTheDefaults) {
    UpdateSettings s = read_ok(R"({"pubkey": "key"})");
    EXPECT_EQ(s.pubkey, "key");
    EXPECT_TRUE(s.endpoints.empty());
    EXPECT_FALSE(s.dangerous_insecure_transport_protocol);
    EXPECT_FALSE(s.dangerous_accept_invalid_certs);
    EXPECT_FALSE(s.dangerous_accept_invalid_hostnames);
    EXPECT_FALSE(s.require_signed_version);
    EXPECT_FALSE(s.allow_downgrades);
    EXPECT_EQ(s.windows.install_mode, InstallMode::Passive);
    EXPECT_TRUE(s.windows.installer_args.empty());
}

// Both texts set every option, one in camelCase and one hyphenated, and must read identically;
// keys nested under "windows" follow the same rule.
TEST(UpdateSettings, CamelCaseAndHyphenatedSpellingsMeanTheSame) {
    for (const char* text : {
             R"({"pubkey": "k", "endpoints": ["http://a.example/x", "https://b.example/y"],
                 "dangerousInsecureTransportProtocol": true, "dangerousAcceptInvalidCerts": true,
                 "dangerousAcceptInvalidHostnames": true, "requireSignedVersion": true, "allowDowngrades": true,
                 "windows": {"installMode": "quiet", "installerArgs": ["/D=C:\\x", "--y"]}})",
             R"({"pubkey": "k", "endpoints": ["http://a.example/x", "https://b.example/y"],
                 "dangerous-insecure-transport-protocol": true, "dangerous-accept-invalid-certs": true,
                 "dangerous-accept-invalid-hostnames": true, "require-signed-version": true, "allow-downgrades": true,
                 "windows": {"install-mode": "quiet", "installer-args": ["/D=C:\\x", "--y"]}})",
         }) {
        SCOPED_TRACE(text);
        UpdateSettings s = read_ok(text);
        EXPECT_EQ(s.endpoints, (std::vector<std::string>{"http://a.example/x", "https://b.example/y"}));
        EXPECT_TRUE(s.dangerous_insecure_transport_protocol);
        EXPECT_TRUE(s.dangerous_accept_invalid_certs);
        EXPECT_TRUE(s.dangerous_accept_invalid_hostnames);
        EXPECT_TRUE(s.require_signed_version);
        EXPECT_TRUE(s.allow_downgrades);
        EXPECT_EQ(s.windows.install_mode, InstallMode::Quiet);
        EXPECT_EQ(s.windows.installer_args, (std::vector<std::string>{"/D=C:\\x", "--y"}));
    }
}

// Install mode names are matched exactly, and a null "windows" gives Passive. Unknown keys are
// skipped without type checks. Key matching is case-sensitive, so "AllowDowngrades": 7 raises no
// error and leaves allow_downgrades false.
TEST(UpdateSettings, InstallModesAndIgnoredKeys) {
    EXPECT_EQ(read_ok(R"({"pubkey": "k", "windows": {"installMode": "basicUi"}})").windows.install_mode,
              InstallMode::BasicUi);
    EXPECT_EQ(read_ok(R"({"pubkey": "k", "windows": {"installMode": "passive"}})").windows.install_mode,
              InstallMode::Passive);
    EXPECT_EQ(read_ok(R"({"pubkey": "k", "windows": null})").windows.install_mode, InstallMode::Passive);
    UpdateSettings s = read_ok(R"({"pubkey": "k", "headers": {"X": 1}, "timeout": "x", "AllowDowngrades": 7,
                                   "windows": {"webviewInstallMode": 3, "installMode": "quiet"}})");
    EXPECT_FALSE(s.allow_downgrades);
    EXPECT_EQ(s.windows.install_mode, InstallMode::Quiet);
}

TEST(UpdateSettings, EndpointSchemes) {
    // Without the flag only https passes; with it any URL does.
    EXPECT_EQ(read_ok(R"({"pubkey": "k", "endpoints": ["HTTPS://Example.com/u.json"]})").endpoints.size(), 1u);
    EXPECT_EQ(read_ok(R"({"pubkey": "k", "endpoints": ["ftp://example.com/u.json"],
                          "dangerous-insecure-transport-protocol": true})").endpoints.size(), 1u);
}

// Each reason only has to appear inside the message. Messages name options in camelCase even when
// the hyphenated spelling was used, as the require-signed-version case shows. One bad endpoint
// rejects the whole list, even after a good one.
TEST(UpdateSettings, UnreadableSettingsAreRejected) {
    struct Case { const char* text; const char* reason; };
    const Case cases[] = {
        {R"([])", "JSON object"},
        {R"(null)", "JSON object"},
        {R"({})", "\"pubkey\" is missing"},
        {R"({"pubkey": 5})", "\"pubkey\" must be a string"},
        {R"({"pubkey": null})", "\"pubkey\" must be a string"},
        {R"({"pubkey": "k", "endpoints": "https://a.example/"})", "\"endpoints\" must be an array"},
        {R"({"pubkey": "k", "endpoints": [1]})", "\"endpoints\" must be an array"},
        {R"({"pubkey": "k", "endpoints": null})", "\"endpoints\" must be an array"},
        {R"({"pubkey": "k", "allowDowngrades": "true"})", "\"allowDowngrades\" must be a boolean"},
        {R"({"pubkey": "k", "require-signed-version": 1})", "\"requireSignedVersion\" must be a boolean"},
        {R"({"pubkey": "k", "dangerousAcceptInvalidCerts": null})", "\"dangerousAcceptInvalidCerts\" must be a boolean"},
        {R"({"pubkey": "k", "allowDowngrades": true, "allow-downgrades": true})", "given twice"},
        {R"({"pubkey": "k", "dangerousAcceptInvalidHostnames": false, "dangerous-accept-invalid-hostnames": false})",
         "given twice"},
        {R"({"pubkey": "k", "windows": "passive"})", "\"windows\" must be an object"},
        {R"({"pubkey": "k", "windows": {"installMode": "full"}})", "\"installMode\" must be"},
        {R"({"pubkey": "k", "windows": {"installMode": "Passive"}})", "\"installMode\" must be"},
        {R"({"pubkey": "k", "windows": {"installMode": 1}})", "\"installMode\" must be a string"},
        {R"({"pubkey": "k", "windows": {"installMode": "quiet", "install-mode": "quiet"}})", "given twice"},
        {R"({"pubkey": "k", "windows": {"installerArgs": "/S"}})", "\"installerArgs\" must be an array"},
        {R"({"pubkey": "k", "windows": {"installer-args": [true]}})", "\"installerArgs\" must be an array"},
        {R"({"pubkey": "k", "windows": {"installerArgs": [], "installer-args": []}})", "given twice"},
        {R"({"pubkey": "k", "endpoints": ["http://a.example/u.json"]})", "does not use https"},
        {R"({"pubkey": "k", "endpoints": ["https://a.example/", "http://b.example/"]})", "does not use https"},
        {R"({"pubkey": "k", "endpoints": ["http://a.example/"], "dangerousInsecureTransportProtocol": false})",
         "does not use https"},
        {R"({"pubkey": "k", "endpoints": ["not a url"], "dangerousInsecureTransportProtocol": true})",
         "is not a URL"},
    };
    // ASSERT ends the test at the first case that reads, so message() is never asked of a success.
    for (const Case& c : cases) {
        auto settings = read_update_settings(json::parse(c.text));
        ASSERT_FALSE(settings.ok()) << c.text;
        EXPECT_NE(settings.message().find(c.reason), std::string::npos) << c.text << " gave: " << settings.message();
    }
}

// What the build compiles in must always read, or the program would not start.
TEST(UpdateSettings, TheCompiledInSettingsRead) {
    // No insecure flag is set here, so the compiled-in endpoint must use https.
    json updater = {{"endpoints", json::array({VL_UPDATER_ENDPOINT})}, {"pubkey", VL_UPDATER_PUBKEY}};
    auto settings = read_update_settings(updater);
    ASSERT_TRUE(settings.ok()) << settings.message();
    EXPECT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->pubkey, VL_UPDATER_PUBKEY);
}

// Unreadable settings are a failure value for the assembly to report, not
// a crash.
TEST(UpdateSettings, UnreadableSettingsFailTheAssembly) {
    // Good settings pass through unchanged; on failure, the reader's message follows the prefix
    // "the update settings cannot be read: ".
    auto good = settings_for_assembly(json{{"pubkey", "k"}});
    ASSERT_TRUE(good.ok()) << good.message();
    EXPECT_EQ(good->pubkey, "k");
    auto bad = settings_for_assembly(json{{"pubkey", 1}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.message(), "the update settings cannot be read: \"pubkey\" must be a string");
}

}  // namespace
}  // namespace velmora::updates
