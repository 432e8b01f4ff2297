/*
 * Checks what build_configuration assembles from its build inputs: the identity and version, one
 * updater plugin entry with key and endpoint, and the rejection of bad version text or a bad
 * updater override. It also checks the assets compiled into the binary: a single start page that
 * must match the source tree, and a 256-pixel PNG window icon.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velmora::config {
namespace {

TEST(Configuration, HoldsTheIdentityAndPlaceholderUpdaterSettings) {
    auto built = build_configuration();
    // On failure, message() is printed so the assertion shows why the build was refused.
    ASSERT_TRUE(built.ok()) << built.message();
    const auto& c = *built;
    EXPECT_EQ(c.record.product_name, "Velmora");
    EXPECT_EQ(c.record.identifier, "com.tarrowind.velmora");
    EXPECT_EQ(c.record.version, "0.2.0");
    EXPECT_EQ(c.package.name, "Velmora");
    EXPECT_EQ(c.package.version.to_string(), "0.2.0");
    EXPECT_EQ(c.package.package_name, "velmora-app");
    EXPECT_EQ(c.record.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.icns", "icons/icon.ico"}));

    ASSERT_EQ(c.record.plugins.size(), 1u);
    const auto& updater = c.record.plugins.at("updater");
    ASSERT_EQ(updater.size(), 2u);
    EXPECT_EQ(updater.at("pubkey"), "REPLACE_AT_BUILD__VL_UPDATER_PUBLIC_KEY");
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
    EXPECT_NE(endpoint.find("/downloads/velmora/latest.json"), std::string::npos) << endpoint;
    // No "{{" may remain, so the endpoint template must be fully expanded before it reaches the
    // record.
    EXPECT_EQ(endpoint.find("{{"), std::string::npos) << endpoint;
}

TEST(Configuration, AMalformedVersionFailsTheBuild) {
    // Each text breaks strict major.minor.patch: a missing part, a leading v, a trailing space,
    // empty text, and a leading zero in 02.
    for (const char* version : {"0.2", "v0.2.0", "0.2.0 ", "", "0.02.0"}) {
        auto inputs = default_build_inputs();
        inputs.version_text = version;
        EXPECT_FALSE(build_configuration(inputs).ok()) << '"' << version << '"';
    }
}

TEST(Configuration, BuildInputsSetKeyEndpointOrTheWholeUpdaterObject) {
    auto inputs = default_build_inputs();
    inputs.updater_pubkey = "a2V5";
    inputs.updater_endpoint = "https://example.test/latest.json";
    auto built = build_configuration(inputs);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->record.plugins["updater"]["pubkey"], "a2V5");
    EXPECT_EQ(built->record.plugins["updater"]["endpoints"][0], "https://example.test/latest.json");

    // updater_pubkey is still "a2V5" from above, yet pubkey comes out as "x", so the override
    // replaces the updater object and its extra keys such as allowDowngrades pass through.
    inputs.updater_json_override = R"({"endpoints":["http://127.0.0.1:1/"],"pubkey":"x","allowDowngrades":true})";
    built = build_configuration(inputs);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->record.plugins["updater"]["allowDowngrades"], true);
    EXPECT_EQ(built->record.plugins["updater"]["pubkey"], "x");

    // The override must be a JSON object: an array, truncated text and a bare string are all
    // refused.
    for (const char* bad : {"[1]", "{", "\"text\""}) {
        inputs.updater_json_override = bad;
        EXPECT_FALSE(build_configuration(inputs).ok()) << bad;
    }
}

TEST(EmbeddedAssets, HoldExactlyTheStartPageAsInTheSourceTree) {
    EXPECT_EQ(asset_keys(), std::vector<std::string_view>{"/index.html"});
    auto page = find_asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mime_type, "text/html");
    // VL_SOURCE_DIR is a string literal joined to the path at compile time, so the comparison uses
    // the file in the source tree, not a copy.
    std::ifstream file(VL_SOURCE_DIR "/ui/index.html", std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(file)), {});
    ASSERT_FALSE(source.empty());
    // A byte-for-byte comparison means any edit to ui/index.html that is not re-embedded fails
    // here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->data), page->size), source);
    // Lookup is exact: no index for the root, no .htm alias, no missing leading slash, no case
    // folding and no path normalisation.
    for (const char* key : {"/", "/index.htm", "index.html", "/INDEX.HTML", "/../index.html"})
        EXPECT_FALSE(find_asset(key).has_value()) << key;
}

TEST(EmbeddedAssets, WindowIconIsA256PixelPng) {
    std::string_view png = window_icon_png();
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // Reads four bytes at `at` as a big-endian unsigned value, the byte order PNG uses for its
    // integers.
    auto be32 = [&](size_t at) {
        return (unsigned(static_cast<unsigned char>(png[at])) << 24) | (unsigned(static_cast<unsigned char>(png[at + 1])) << 16) |
               (unsigned(static_cast<unsigned char>(png[at + 2])) << 8) | unsigned(static_cast<unsigned char>(png[at + 3]));
    };
    // Offsets 16 and 20 come after the 8-byte signature and the IHDR chunk's 4-byte length and
    // 4-byte type.
    EXPECT_EQ(be32(16), 256u);  // IHDR width
    EXPECT_EQ(be32(20), 256u);  // IHDR height
}

}  // namespace
}  // namespace velmora::config
