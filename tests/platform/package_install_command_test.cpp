// Which command installs a downloaded .deb, for every combination of root,
// apt-get and pkexec, and which package paths are never handed over.
#include "platform/linux/package_install_command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/installer_launch.h"
#include "support/temp_folder.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

TEST(PackageInstallCommand, PicksThePackageManagerAndPkexec) {
    const std::string deb = "/tmp/Velmora-0.3.0-updater-a1B2c3/Velmora-0.3.0-installer.deb";
    const Argv apt{"/usr/bin/apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120", deb};
    const Argv apt_downgrade{"/usr/bin/apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120",
                             "--allow-downgrades", deb};
    const Argv dpkg{"/usr/bin/dpkg", "-i", deb};
    auto with_pkexec = [](Argv argv) {
        argv.insert(argv.begin(), "/usr/bin/pkexec");
        return argv;
    };
    const struct {
        PackageManagerFacts facts;
        bool allow_downgrade;
        Argv expected;
    } cases[] = {
        {{/*root*/ false, /*apt*/ true, /*pkexec*/ true}, false, with_pkexec(apt)},
        {{false, true, true}, true, with_pkexec(apt_downgrade)},
        {{false, false, true}, false, with_pkexec(dpkg)},
        {{false, false, true}, true, with_pkexec(dpkg)},  // dpkg takes an older version anyway
        {{true, true, true}, false, apt},                 // root needs no pkexec
        {{true, true, false}, false, apt},
        {{true, true, false}, true, apt_downgrade},
        {{true, false, false}, false, dpkg},
    };
    for (const auto& c : cases) {
        auto argv = package_install_argv(deb, c.facts, c.allow_downgrade);
        ASSERT_TRUE(argv.ok()) << argv.message();
        EXPECT_EQ(*argv, c.expected) << c.facts.as_root << c.facts.have_apt_get << c.facts.have_pkexec
                                     << c.allow_downgrade;
    }
}

TEST(PackageInstallCommand, FailsWithoutPkexecUnlessRoot) {
    for (bool apt : {true, false}) {
        auto argv = package_install_argv("/tmp/u/Velmora-0.3.0-installer.deb", {false, apt, false}, false);
        ASSERT_FALSE(argv.ok());
        EXPECT_NE(argv.message().find("pkexec"), std::string::npos) << argv.message();
    }
}

TEST(PackageInstallCommand, TakesOnlyAbsoluteDebFiles) {
    // apt-get would read these as package names or options, or refuse them.
    for (const char* path : {"Velmora-0.3.0-installer.deb", "./Velmora-0.3.0-installer.deb", "velmora",
                             "-o=APT::Get::Assume-Yes", "/tmp/u/Velmora-0.3.0-installer", "/tmp/u/.deb",
                             "/tmp/u/Velmora-0.3.0-installer.deb.exe", ""}) {
        auto argv = package_install_argv(path, {true, true, false}, false);
        EXPECT_FALSE(argv.ok()) << path;
    }
}

// With the system's own apt-get: an older package goes in only when the
// downgrade is allowed (an offered older release, allowDowngrades), and a
// newer one either way. Needs root and apt-get; a tiny package of its own
// name is installed and purged again.
TEST(PackageInstall, AnOlderPackageGoesInOnlyWhenTheDowngradeIsAllowed) {
    if (geteuid() != 0 || access(kAptGet, X_OK) != 0 || std::system("dpkg-deb --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, apt-get and dpkg-deb";
    testing_support::TempFolder folder("vl-downgrade-");
    const std::string name = "vl-downgrade-probe";
    auto build = [&](const std::string& version) {
        const fs::path root = folder.path() / version;
        fs::create_directories(root / "DEBIAN");
        std::ofstream(root / "DEBIAN" / "control") << "Package: " << name << "\nVersion: " << version
                                                   << "\nArchitecture: all\nMaintainer: Test <test@example.com>\n"
                                                      "Description: a downgrade probe\n";
        const fs::path deb = folder.path() / (name + "-" + version + ".deb");
        const std::string command = "dpkg-deb --root-owner-group -b '" + root.string() + "' '" + deb.string() +
                                    "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return deb;
    };
    auto installed_version = [&] {
        const std::string out = (folder.path() / "version").string();
        std::system(("dpkg-query -W -f='${Version}' " + name + " >'" + out + "' 2>/dev/null").c_str());
        std::ifstream in(out);
        std::string version;
        std::getline(in, version);
        return version;
    };
    const fs::path newer = build("2.0"), older = build("1.0");

    ASSERT_TRUE(install_system_package(newer, false).ok());
    EXPECT_EQ(installed_version(), "2.0");
    auto refused = install_system_package(older, false);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(installed_version(), "2.0");
    auto allowed = install_system_package(older, true);
    EXPECT_TRUE(allowed.ok()) << allowed.message();
    EXPECT_EQ(installed_version(), "1.0");

    // Waiting for the package database like the installs above.
    EXPECT_EQ(std::system(("apt-get purge -y -o DPkg::Lock::Timeout=120 " + name + " >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
}  // namespace velmora::platform
