// The helper's command line: only the form the program passes is taken,
// and the package manager's command for the private copy.
#include "install_helper/install_request.h"

#include <gtest/gtest.h>

#include "common/install_helper_contract.h"

namespace velmora::install_helper {
namespace {

using Args = std::vector<std::string>;
// Base64 text of ordinary length, made only of base64 characters, so it passes the signature
// check.
const std::string kSignature = "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQpSVVE9PQo=";
// An absolute path ending in ".deb", the only form of package path the parser takes.
const std::string kDeb = "/tmp/Velmora-0.3.0-updater-a1B2c3/Velmora-0.3.0-installer.deb";

// Exactly two arguments, path first and signature second, come back unchanged. A signature of
// exactly kMaxSignatureArgument characters is still taken, so the limit is inclusive; one more
// character is refused below.
TEST(InstallRequest, TakesThePackagePathAndTheSignature) {
    std::string error;
    auto request = parse_install_request({kDeb, kSignature}, error);
    ASSERT_TRUE(request) << error;
    EXPECT_EQ(request->package, kDeb);
    EXPECT_EQ(request->signature, kSignature);
    const std::string longest(kMaxSignatureArgument, 'A');
    auto bounded = parse_install_request({kDeb, longest}, error);
    ASSERT_TRUE(bounded) << error;
    EXPECT_EQ(bounded->signature, longest);
}

// Each case must fail, and the error must contain `why`, which names the check that refused it:
// "usage" for a wrong count or any option, "absolute" for the package path, "signature" for the
// second argument.
TEST(InstallRequest, RefusesEveryOtherForm) {
    const struct {
        Args args;
        const char* why;
    } cases[] = {
        {{}, "usage"},
        {{kDeb}, "usage"},
        {{kDeb, kSignature, "extra"}, "usage"},
        // The caller no longer says whether an older version may go in.
        {{"--allow-downgrades", kDeb, kSignature}, "usage"},
        {{kDeb, kSignature, "--allow-downgrades"}, "usage"},
        {{"-o", kDeb, kSignature}, "usage"},
        // apt-get would read these as a package name or an option.
        {{"Velmora-0.3.0-installer.deb", kSignature}, "absolute"},
        {{"./u.deb", kSignature}, "absolute"},
        {{"-o=APT::Get::Assume-Yes", kSignature}, "absolute"},
        {{"velmora", kSignature}, "absolute"},
        {{"/tmp/u/Velmora-0.3.0-installer", kSignature}, "absolute"},
        {{"/tmp/u/.deb", kSignature}, "absolute"},
        {{"/tmp/u/x.deb.exe", kSignature}, "absolute"},
        {{"", kSignature}, "absolute"},
        {{kSignature, kDeb}, "absolute"},
        // Bounded base64 text only.
        {{kDeb, ""}, "signature"},
        {{kDeb, std::string(kMaxSignatureArgument + 1, 'A')}, "signature"},
        {{kDeb, "dW50cnVzdGVk IGNvbW1lbnQ="}, "signature"},
        {{kDeb, "dW50cnVzdGVk\nIGNvbW1lbnQ="}, "signature"},
        {{kDeb, "-dW50cnVzdGVkIGNvbW1lbnQ="}, "signature"},
    };
    for (const auto& c : cases) {
        std::string error;
        // PrintToString puts the whole argument list into the failure message.
        EXPECT_FALSE(parse_install_request(c.args, error)) << ::testing::PrintToString(c.args);
        EXPECT_NE(error.find(c.why), std::string::npos) << error << " for " << ::testing::PrintToString(c.args);
    }
}

// The second argument picks apt-get when true and dpkg when false. The third allows a downgrade.
TEST(InstallRequest, InstallsTheCopyWithAptGetOrDpkg) {
    const std::string copy = "/tmp/velmora-install-update-Ab12Cd/update.deb";
    // -y keeps apt-get from asking, and the lock timeout makes it wait for another package manager
    // to finish instead of failing at once.
    const Args apt{"/usr/bin/apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120", copy};
    const Args apt_downgrade{"/usr/bin/apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120",
                             "--allow-downgrades", copy};
    // dpkg lets an older version in unless told not to.
    const Args dpkg{"/usr/bin/dpkg", "--refuse-downgrade", "-i", copy};
    // Allowing a downgrade with dpkg only drops --refuse-downgrade.
    const Args dpkg_downgrade{"/usr/bin/dpkg", "-i", copy};
    EXPECT_EQ(package_manager_argv(copy, true, false), apt);
    EXPECT_EQ(package_manager_argv(copy, true, true), apt_downgrade);
    EXPECT_EQ(package_manager_argv(copy, false, false), dpkg);
    EXPECT_EQ(package_manager_argv(copy, false, true), dpkg_downgrade);
}

}  // namespace
}  // namespace velmora::install_helper
