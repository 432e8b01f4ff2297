// Which command installs a downloaded .deb, for every combination of root,
// an installed install helper and pkexec, and which package paths are never
// handed over.
#include "platform/linux/package_install_command.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

using Argv = std::vector<std::string>;
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kHelper = "/usr/libexec/velmora/velmora-install-update";

TEST(PackageInstallCommand, RunsTheInstallHelperThroughPkexecUnlessRoot) {
    const std::string deb = "/tmp/Velmora-0.3.0-updater-a1B2c3/Velmora-0.3.0-installer.deb";
    const Argv helper{kHelper, deb, kDigest};
    const Argv helper_downgrade{kHelper, "--allow-downgrades", deb, kDigest};
    auto with_pkexec = [](Argv argv) {
        argv.insert(argv.begin(), "/usr/bin/pkexec");
        return argv;
    };
    const struct {
        PackageInstallFacts facts;
        bool allow_downgrade;
        Argv expected;
    } cases[] = {
        {{/*root*/ false, /*helper*/ true, /*pkexec*/ true}, false, with_pkexec(helper)},
        {{false, true, true}, true, with_pkexec(helper_downgrade)},
        {{true, true, true}, false, helper},  // root needs no pkexec
        {{true, true, false}, false, helper},
        {{true, true, false}, true, helper_downgrade},
    };
    for (const auto& c : cases) {
        auto argv = package_install_argv(deb, kDigest, c.facts, c.allow_downgrade);
        ASSERT_TRUE(argv.ok()) << argv.message();
        EXPECT_EQ(*argv, c.expected) << c.facts.as_root << c.facts.have_helper << c.facts.have_pkexec
                                     << c.allow_downgrade;
    }
}

// Without the helper, nothing installs: the package manager would read the
// file from the user's folder, where it can be swapped. Not as root either.
TEST(PackageInstallCommand, InstallsNothingWithoutTheHelper) {
    for (bool root : {false, true})
        for (bool pkexec : {false, true}) {
            auto argv = package_install_argv("/tmp/u/Velmora-0.3.0-installer.deb", kDigest, {root, false, pkexec}, false);
            ASSERT_FALSE(argv.ok()) << root << pkexec;
            EXPECT_NE(argv.message().find("install helper"), std::string::npos) << argv.message();
        }
}

TEST(PackageInstallCommand, FailsWithoutPkexecUnlessRoot) {
    auto argv = package_install_argv("/tmp/u/Velmora-0.3.0-installer.deb", kDigest, {false, true, false}, false);
    ASSERT_FALSE(argv.ok());
    EXPECT_NE(argv.message().find("pkexec"), std::string::npos) << argv.message();
}

TEST(PackageInstallCommand, TakesOnlyAbsoluteDebFiles) {
    // apt-get would read these as package names or options, or refuse them.
    for (const char* path : {"Velmora-0.3.0-installer.deb", "./Velmora-0.3.0-installer.deb", "velmora",
                             "-o=APT::Get::Assume-Yes", "/tmp/u/Velmora-0.3.0-installer", "/tmp/u/.deb",
                             "/tmp/u/Velmora-0.3.0-installer.deb.exe", ""}) {
        auto argv = package_install_argv(path, kDigest, {true, true, false}, false);
        EXPECT_FALSE(argv.ok()) << path;
    }
}

TEST(PackageInstallCommand, NamesWhyTheUpdateWasNotInstalled) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {65, "the package changed after it was verified"},
        {126, "the authentication was dismissed"},
        {127, "the installation was not authorised"},
        {100, "the package manager did not install the update (exit code 100)"},
    };
    for (const auto& c : cases) EXPECT_EQ(package_install_failure(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace velmora::platform
