// Which command installs a downloaded .deb, for every combination of root,
// an installed install helper and pkexec, and which package paths are never
// handed over.
#include "platform/linux/package_install_command.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

using Argv = std::vector<std::string>;
// Base64 of a minisign signature file, as the release manifest carries it.
const std::string kSignature = "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQpSVVE9PQo=";
const std::string kHelper = "/usr/libexec/velmora/velmora-install-update";

TEST(PackageInstallCommand, RunsTheInstallHelperThroughPkexecUnlessRoot) {
    const std::string deb = "/tmp/Velmora-0.3.0-updater-a1B2c3/Velmora-0.3.0-installer.deb";
    // Nothing about downgrades: the helper applies its own build's rule.
    const Argv helper{kHelper, deb, kSignature};
    auto with_pkexec = [](Argv argv) {
        argv.insert(argv.begin(), "/usr/bin/pkexec");
        return argv;
    };
    const struct {
        PackageInstallFacts facts;
        Argv expected;
    } cases[] = {
        {{/*root*/ false, /*helper*/ true, /*pkexec*/ true}, with_pkexec(helper)},
        {{true, true, true}, helper},  // root needs no pkexec
        {{true, true, false}, helper},
    };
    for (const auto& c : cases) {
        auto argv = package_install_argv(deb, kSignature, c.facts);
        ASSERT_TRUE(argv.ok()) << argv.message();
        EXPECT_EQ(*argv, c.expected) << c.facts.as_root << c.facts.have_helper << c.facts.have_pkexec;
    }
}

// The helper takes a bounded signature argument; a longer one (a hostile
// manifest's) is not handed over at all.
TEST(PackageInstallCommand, HandsOverOnlyASignatureTheHelperTakes) {
    const std::string deb = "/tmp/u/Velmora-0.3.0-installer.deb";
    EXPECT_TRUE(package_install_argv(deb, std::string(8192, 'A'), {true, true, false}).ok());
    EXPECT_FALSE(package_install_argv(deb, std::string(8193, 'A'), {true, true, false}).ok());
    EXPECT_FALSE(package_install_argv(deb, "", {true, true, false}).ok());
}

// Without the helper, nothing installs: the package manager would read the
// file from the user's folder, where it can be swapped. Not as root either.
TEST(PackageInstallCommand, InstallsNothingWithoutTheHelper) {
    for (bool root : {false, true})
        for (bool pkexec : {false, true}) {
            auto argv = package_install_argv("/tmp/u/Velmora-0.3.0-installer.deb", kSignature, {root, false, pkexec});
            ASSERT_FALSE(argv.ok()) << root << pkexec;
            EXPECT_NE(argv.message().find("install helper"), std::string::npos) << argv.message();
        }
}

TEST(PackageInstallCommand, FailsWithoutPkexecUnlessRoot) {
    auto argv = package_install_argv("/tmp/u/Velmora-0.3.0-installer.deb", kSignature, {false, true, false});
    ASSERT_FALSE(argv.ok());
    EXPECT_NE(argv.message().find("pkexec"), std::string::npos) << argv.message();
}

TEST(PackageInstallCommand, TakesOnlyAbsoluteDebFiles) {
    // apt-get would read these as package names or options, or refuse them.
    for (const char* path : {"Velmora-0.3.0-installer.deb", "./Velmora-0.3.0-installer.deb", "velmora",
                             "-o=APT::Get::Assume-Yes", "/tmp/u/Velmora-0.3.0-installer", "/tmp/u/.deb",
                             "/tmp/u/Velmora-0.3.0-installer.deb.exe", ""}) {
        auto argv = package_install_argv(path, kSignature, {true, true, false});
        EXPECT_FALSE(argv.ok()) << path;
    }
}

TEST(PackageInstallCommand, NamesWhyTheUpdateWasNotInstalled) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {65, "the package is not the one that was verified (its signature does not match)"},
        {77, "the install helper refused the package (another package, or an older version)"},
        {78, "the install helper of this build has no signing key"},
        {126, "the authentication was dismissed"},
        {127, "the installation was not authorised"},
        {100, "the package manager did not install the update (exit code 100)"},
    };
    for (const auto& c : cases) EXPECT_EQ(package_install_failure(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace velmora::platform
