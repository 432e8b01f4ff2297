// Compares parse validity and ordering with npm's semver package, the most
// widely used implementation. The package is installed on first use into the
// build tree by tests/reference/install-npm-reference.sh; without node, npm
// or the registry the tests skip.
#include "common/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kVersions = {
    // Valid, in many shapes.
    "0.0.0", "0.0.1", "0.1.0", "0.2.0", "1.0.0", "1.0.1", "1.1.0", "1.2.3", "2.0.0", "10.0.0", "1.10.0", "1.9.0",
    "1.0.10", "1.0.9", "999.999.999", "1.0.0-0", "1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-9", "1.0.0-alpha",
    "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
    "1.0.0-rc.1.0", "1.0.0-RC.1", "1.0.0-Alpha", "1.0.0-alpha-1", "1.0.0--", "1.0.0-0a", "1.0.0-a0", "1.0.0-0-",
    "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0-0.3.7", "1.0.0-1.2.3.4.5.6", "1.0.0+1", "1.0.0+2", "1.0.0+a",
    "1.0.0+001", "1.0.0+0", "1.0.0+build.1", "1.0.0+build.01", "1.0.0+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD",
    "1.0.0-beta+exp.sha.5114f85", "1.0.0-alpha+001", "1.0.0-rc.1+build.1", "1.0.1-beta.1", "1.0.1-beta.1+7",
    "2.0.0-rc.1", "2.0.0-rc.1+build.123", "1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
    "1.2.3----R-S.12.9.1--.12+meta", "1.0.0-alpha.0valid", "1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
    "9007199254740991.0.0", "0.9007199254740991.0", "1.0.0-9007199254740991",
    // Invalid in both.
    "", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-01", "1.2.3-", "1.2.3+", "1.2.3-a..b",
    "1.2.3+a..b", "1.2.3-a_b", "1.2.3+a_b", "1.2.3-+", "1.2.3-a+b+c", "-1.2.3", "1.-2.3", "+1.2.3", "1.2.3-\xC3\xA4",
    "a.b.c", "1.2.x", "1.2.*", "^1.2.3", "~1.2.3", ">=1.2.3", "1.2.3 - 2.0.0", "V1.2.3", "=1.2.3", "vv1.2.3",
    "1..3", "1.2.3.", ".1.2.3", "1.2.3-beta.01", "1.2.31.2.3----RC-SNAPSHOT.12.09.1--..12+788", "1.0.0-alpha..1",
    "1.2.3-0123", "1.2.3-0123.0123", "1.1.2+.123", "+invalid", "-invalid", "-invalid+invalid",
    "alpha.beta",
};

// Inputs where the two disagree by design, with the reason.
struct Difference {
    std::string version;
    bool ours;  // whether parse_semver accepts it
    bool npm;   // whether semver.valid accepts it
};
const std::vector<Difference> kByDesign = {
    // npm accepts one leading 'v' and surrounding whitespace; the caller here
    // strips leading 'v's itself and nothing else is allowed.
    {"v1.2.3", false, true},
    {" 1.2.3", false, true},
    {"1.2.3 ", false, true},
    {"1.2.3\n", false, true},
    {"\t1.2.3", false, true},
    // npm limits numbers to 2^53 - 1; this parser reads 64-bit numbers.
    {"9007199254740992.0.0", true, false},
    {"0.0.18446744073709551615", true, false},
    // npm limits the whole text to 256 characters.
    {"1.0.0-" + std::string(251, 'a'), true, false},
};

// Compared only for validity: npm turns large numeric pre-release
// identifiers into strings, so their order differs from the exact numeric one.
const std::vector<std::string> kValidityOnly = {"1.0.0-9007199254740992", "1.0.0-99999999999999999999"};

bool tools_available() {
#ifdef _WIN32
    return false;
#else
    return std::system("node --version > /dev/null 2>&1") == 0 && std::system("npm --version > /dev/null 2>&1") == 0;
#endif
}

// Where npm's semver lives; installs it on first use. Empty when unavailable.
fs::path reference_dir() {
    fs::path dir = fs::path(VL_BINARY_DIR) / "npm-reference";
    if (fs::exists(dir / "node_modules" / "semver" / "package.json")) return dir;
    std::string cmd = "sh \"" + (fs::path(VL_SOURCE_DIR) / "tests" / "reference" / "install-npm-reference.sh").string() +
                      "\" \"" + dir.string() + "\"";
    if (std::system(cmd.c_str()) != 0) return {};
    return dir;
}

const char* const kNodeScript = R"JS(
const fs = require('fs');
const path = require('path');
const semver = require(path.join(process.argv[2], 'node_modules', 'semver'));
const versions = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const valid = versions.map((v) => semver.valid(v, { loose: false }) !== null);
const compare = [], compareBuild = [];
for (let i = 0; i < versions.length; ++i) {
  compare.push([]); compareBuild.push([]);
  for (let j = 0; j < versions.length; ++j) {
    const both = valid[i] && valid[j];
    compare[i].push(both ? semver.compare(versions[i], versions[j]) : null);
    compareBuild[i].push(both ? semver.compareBuild(versions[i], versions[j]) : null);
  }
}
fs.writeFileSync(process.argv[4], JSON.stringify({ valid, compare, compareBuild }));
)JS";

class SemVerReference : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tools_available()) GTEST_SKIP() << "node or npm is not on PATH";
        fs::path ref = reference_dir();
        if (ref.empty()) GTEST_SKIP() << "npm's semver package could not be installed";

        inputs_ = kVersions;
        for (const auto& d : kByDesign) inputs_.push_back(d.version);
        inputs_.insert(inputs_.end(), kValidityOnly.begin(), kValidityOnly.end());

        std::random_device rd;
        fs::path tmp = fs::temp_directory_path() / ("vl-semver-ref-" + std::to_string(rd()));
        fs::create_directories(tmp);
        std::ofstream(tmp / "ref.js") << kNodeScript;
        std::ofstream(tmp / "in.json", std::ios::binary) << nlohmann::json(inputs_).dump();
        std::string cmd = "node \"" + (tmp / "ref.js").string() + "\" \"" + ref.string() + "\" \"" +
                          (tmp / "in.json").string() + "\" \"" + (tmp / "out.json").string() + "\"";
        int rc = std::system(cmd.c_str());
        std::ifstream in(tmp / "out.json", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        fs::remove_all(tmp);
        ASSERT_EQ(rc, 0) << cmd;
        ref_ = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(ref_.is_object());
        ASSERT_EQ(ref_["valid"].size(), inputs_.size());
    }

    static int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

    std::vector<std::string> inputs_;
    nlohmann::json ref_;
};

TEST_F(SemVerReference, ValidityAgreesWithNpm) {
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const std::string& v = inputs_[i];
        SCOPED_TRACE(nlohmann::json(v).dump());
        bool ours = parse_semver(v).ok();
        bool npm = ref_["valid"][i].get<bool>();
        auto d = std::find_if(kByDesign.begin(), kByDesign.end(), [&](const Difference& x) { return x.version == v; });
        if (d != kByDesign.end()) {
            // The listed difference must really be there, both ways round.
            EXPECT_EQ(ours, d->ours);
            EXPECT_EQ(npm, d->npm);
        } else {
            EXPECT_EQ(ours, npm);
        }
    }
}

TEST_F(SemVerReference, OrderAgreesWithNpm) {
    std::vector<size_t> comparable;
    for (size_t i = 0; i < kVersions.size(); ++i)
        if (ref_["valid"][i].get<bool>() && parse_semver(kVersions[i]).ok()) comparable.push_back(i);
    ASSERT_GE(comparable.size(), 50u);
    for (size_t i : comparable) {
        SemVer a = parse_semver(kVersions[i]).value();
        for (size_t j : comparable) {
            SemVer b = parse_semver(kVersions[j]).value();
            EXPECT_EQ(sign(compare_precedence(a, b)), ref_["compare"][i][j].get<int>())
                << kVersions[i] << " vs " << kVersions[j];
            EXPECT_EQ(sign(compare_versions(a, b)), ref_["compareBuild"][i][j].get<int>())
                << kVersions[i] << " vs " << kVersions[j] << " (build as tie-break)";
        }
    }
}

}  // namespace
}  // namespace velmora
