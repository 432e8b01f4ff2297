// Which command installs a downloaded .deb, for every combination of root,
// apt-get and pkexec, and which package paths are never handed over.
#include "platform/linux/package_install_command.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

using Argv = std::vector<std::string>;

TEST(PackageInstallCommand, PicksThePackageManagerAndPkexec) {
    const std::string deb = "/tmp/Velmora-0.3.0-updater-a1B2c3/Velmora-0.3.0-installer.deb";
    const Argv apt{"/usr/bin/apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120", deb};
    const Argv dpkg{"/usr/bin/dpkg", "-i", deb};
    auto with_pkexec = [](Argv argv) {
        argv.insert(argv.begin(), "/usr/bin/pkexec");
        return argv;
    };
    const struct {
        PackageManagerFacts facts;
        Argv expected;
    } cases[] = {
        {{/*root*/ false, /*apt*/ true, /*pkexec*/ true}, with_pkexec(apt)},
        {{false, false, true}, with_pkexec(dpkg)},
        {{true, true, true}, apt},  // root needs no pkexec
        {{true, true, false}, apt},
        {{true, false, false}, dpkg},
    };
    for (const auto& c : cases) {
        auto argv = package_install_argv(deb, c.facts);
        ASSERT_TRUE(argv.ok()) << argv.message();
        EXPECT_EQ(*argv, c.expected) << c.facts.as_root << c.facts.have_apt_get << c.facts.have_pkexec;
    }
}

TEST(PackageInstallCommand, FailsWithoutPkexecUnlessRoot) {
    for (bool apt : {true, false}) {
        auto argv = package_install_argv("/tmp/u/Velmora-0.3.0-installer.deb", {false, apt, false});
        ASSERT_FALSE(argv.ok());
        EXPECT_NE(argv.message().find("pkexec"), std::string::npos) << argv.message();
    }
}

TEST(PackageInstallCommand, TakesOnlyAbsoluteDebFiles) {
    // apt-get would read these as package names or options, or refuse them.
    for (const char* path : {"Velmora-0.3.0-installer.deb", "./Velmora-0.3.0-installer.deb", "velmora",
                             "-o=APT::Get::Assume-Yes", "/tmp/u/Velmora-0.3.0-installer", "/tmp/u/.deb",
                             "/tmp/u/Velmora-0.3.0-installer.deb.exe", ""}) {
        auto argv = package_install_argv(path, {true, true, false});
        EXPECT_FALSE(argv.ok()) << path;
    }
}

}  // namespace
}  // namespace velmora::platform
