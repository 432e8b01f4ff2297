// Compares parse validity and ordering with npm's semver package, the most
// widely used implementation, through a table of its answers made once with
// a pinned version (tests/reference/make_semver_reference.js) and committed,
// so the comparison runs wherever the tests do, node or not.
#include "common/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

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

class SemVerReference : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream file(VL_SOURCE_DIR "/tests/reference/semver_npm_reference.json", std::ios::binary);
        ASSERT_TRUE(file) << "tests/reference/semver_npm_reference.json cannot be read";
        ref_ = nlohmann::json::parse(file, nullptr, false);
        ASSERT_TRUE(ref_.is_object());
        inputs_ = ref_["inputs"].get<std::vector<std::string>>();
        ASSERT_GE(inputs_.size(), 100u);
        ASSERT_EQ(ref_["valid"].size(), inputs_.size());
        ASSERT_EQ(ref_["compare"].size(), inputs_.size());
        ASSERT_EQ(ref_["compareBuild"].size(), inputs_.size());
        // Every listed difference is among the inputs the table answers.
        for (const auto& d : kByDesign) ASSERT_NE(std::find(inputs_.begin(), inputs_.end(), d.version), inputs_.end()) << d.version;
        for (const auto& v : kValidityOnly) ASSERT_NE(std::find(inputs_.begin(), inputs_.end(), v), inputs_.end()) << v;
    }

    static char sign(std::strong_ordering o) { return o < 0 ? '<' : o > 0 ? '>' : '='; }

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
    for (size_t i = 0; i < inputs_.size(); ++i)
        if (ref_["valid"][i].get<bool>() && parse_semver(inputs_[i]).ok() &&
            std::find(kValidityOnly.begin(), kValidityOnly.end(), inputs_[i]) == kValidityOnly.end())
            comparable.push_back(i);
    ASSERT_GE(comparable.size(), 50u);
    for (size_t i : comparable) {
        SemVer a = parse_semver(inputs_[i]).value();
        const std::string compare = ref_["compare"][i], compare_build = ref_["compareBuild"][i];
        ASSERT_EQ(compare.size(), inputs_.size());
        ASSERT_EQ(compare_build.size(), inputs_.size());
        for (size_t j : comparable) {
            SemVer b = parse_semver(inputs_[j]).value();
            EXPECT_EQ(sign(compare_precedence(a, b)), compare[j]) << inputs_[i] << " vs " << inputs_[j];
            EXPECT_EQ(sign(compare_versions(a, b)), compare_build[j])
                << inputs_[i] << " vs " << inputs_[j] << " (build as tie-break)";
        }
    }
}

}  // namespace
}  // namespace velmora
