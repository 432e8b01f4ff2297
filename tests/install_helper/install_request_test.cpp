// The helper's command line: only the form the program passes is taken,
// and the package manager's command for the private copy.
#include "install_helper/install_request.h"

#include <gtest/gtest.h>

namespace velmora::install_helper {
namespace {

using Args = std::vector<std::string>;
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDeb = "/tmp/Velmora-0.3.0-updater-a1B2c3/Velmora-0.3.0-installer.deb";

TEST(InstallRequest, TakesThePackagePathTheDigestAndTheDowngradeOption) {
    std::string error;
    auto plain = parse_install_request({kDeb, kDigest}, error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->package, kDeb);
    EXPECT_EQ(plain->digest, kDigest);
    EXPECT_FALSE(plain->allow_downgrades);

    auto downgrade = parse_install_request({"--allow-downgrades", kDeb, kDigest}, error);
    ASSERT_TRUE(downgrade) << error;
    EXPECT_EQ(downgrade->package, kDeb);
    EXPECT_TRUE(downgrade->allow_downgrades);
}

TEST(InstallRequest, RefusesEveryOtherForm) {
    const struct {
        Args args;
        const char* why;
    } cases[] = {
        {{}, "usage"},
        {{kDeb}, "usage"},
        {{kDeb, kDigest, "extra"}, "usage"},
        {{"--allow-downgrades", kDeb}, "usage"},
        {{kDeb, kDigest, "--allow-downgrades"}, "usage"},
        {{"--allow-downgrades", "--allow-downgrades", kDeb, kDigest}, "usage"},
        {{"-o", kDeb, kDigest}, "usage"},
        // apt-get would read these as a package name or an option.
        {{"Velmora-0.3.0-installer.deb", kDigest}, "absolute"},
        {{"./u.deb", kDigest}, "absolute"},
        {{"-o=APT::Get::Assume-Yes", kDigest}, "absolute"},
        {{"velmora", kDigest}, "absolute"},
        {{"/tmp/u/Velmora-0.3.0-installer", kDigest}, "absolute"},
        {{"/tmp/u/.deb", kDigest}, "absolute"},
        {{"/tmp/u/x.deb.exe", kDigest}, "absolute"},
        {{"", kDigest}, "absolute"},
        {{kDigest, kDeb}, "absolute"},
        // Only SHA-256 in the program's own spelling.
        {{kDeb, ""}, "digest"},
        {{kDeb, kDigest.substr(1)}, "digest"},
        {{kDeb, kDigest + "0"}, "digest"},
        {{kDeb, "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}, "digest"},
        {{kDeb, "0123456789abcdeg0123456789abcdef0123456789abcdef0123456789abcdef"}, "digest"},
        {{kDeb, " 123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}, "digest"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_install_request(c.args, error)) << ::testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.why), std::string::npos) << error << " for " << ::testing::PrintToString(c.args);
    }
}

TEST(InstallRequest, InstallsTheCopyWithAptGetOrDpkg) {
    const std::string copy = "/tmp/velmora-install-update-Ab12Cd/update.deb";
    const Args apt{"/usr/bin/apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120", copy};
    const Args apt_downgrade{"/usr/bin/apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120",
                             "--allow-downgrades", copy};
    const Args dpkg{"/usr/bin/dpkg", "-i", copy};
    EXPECT_EQ(package_manager_argv(copy, true, false), apt);
    EXPECT_EQ(package_manager_argv(copy, true, true), apt_downgrade);
    // dpkg lets an older version in anyway.
    EXPECT_EQ(package_manager_argv(copy, false, false), dpkg);
    EXPECT_EQ(package_manager_argv(copy, false, true), dpkg);
}

}  // namespace
}  // namespace velmora::install_helper
