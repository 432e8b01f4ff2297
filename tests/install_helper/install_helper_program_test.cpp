// The built helper, run as root the way the program runs it, with the
// system's own apt-get: it installs a package only with the digest of its
// bytes, and an older one only when the downgrade is allowed. A tiny
// package of its own name is installed and purged again; skipped without
// root, apt-get and dpkg-deb.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "install_helper/install_helper_contract.h"
#include "install_helper/install_request.h"
#include "support/temp_folder.h"
#include "updates/package_digest.h"

namespace velmora::install_helper {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class InstallHelperProgram : public ::testing::Test {
protected:
    static constexpr const char* kName = "vl-install-helper-probe";

    void SetUp() override {
        if (geteuid() != 0 || access(kAptGet, X_OK) != 0 || std::system("dpkg-deb --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs root, apt-get and dpkg-deb";
    }
    void TearDown() override {
        // apt-get cannot purge what it does not know.
        if (IsSkipped() || std::system(("dpkg-query -W " + std::string(kName) + " >/dev/null 2>&1").c_str()) != 0)
            return;
        EXPECT_EQ(std::system((std::string("apt-get purge -y -o DPkg::Lock::Timeout=120 ") + kName + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
    }

    fs::path build(const std::string& version) {
        const fs::path root = folder.path() / version;
        fs::create_directories(root / "DEBIAN");
        std::ofstream(root / "DEBIAN" / "control") << "Package: " << kName << "\nVersion: " << version
                                                   << "\nArchitecture: all\nMaintainer: Test <test@example.com>\n"
                                                      "Description: an install helper probe\n";
        const fs::path deb = folder.path() / (std::string(kName) + "-" + version + ".deb");
        EXPECT_EQ(std::system(("dpkg-deb --root-owner-group -b " + quoted(root.string()) + " " + quoted(deb.string()) +
                               " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        return deb;
    }

    std::string installed_version() {
        const std::string out = (folder.path() / "version").string();
        std::system(("dpkg-query -W -f='${Status} ${Version}' " + std::string(kName) + " >" + quoted(out) +
                     " 2>/dev/null").c_str());
        const std::string text = read_all(out);
        const std::string prefix = "install ok installed ";
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
    }

    // The helper's exit code; its output goes to a file shown on failure.
    int run_helper(const std::vector<std::string>& args) {
        std::string command = quoted(VL_INSTALL_HELPER_EXE);
        for (const auto& a : args) command += " " + quoted(a);
        const int raw = std::system((command + " >" + quoted(log().string()) + " 2>&1").c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    fs::path log() const { return folder.path() / "helper.log"; }
    std::string digest_of(const fs::path& file) { return updates::package_digest(read_all(file)); }

    testing_support::TempFolder folder{"vl-install-helper-"};
};

TEST_F(InstallHelperProgram, AnOlderPackageGoesInOnlyWhenTheDowngradeIsAllowed) {
    const fs::path newer = build("2.0"), older = build("1.0");

    ASSERT_EQ(run_helper({newer.string(), digest_of(newer)}), 0) << read_all(log());
    EXPECT_EQ(installed_version(), "2.0");
    // apt-get's own refusal is passed on.
    EXPECT_EQ(run_helper({older.string(), digest_of(older)}), 100) << read_all(log());
    EXPECT_EQ(installed_version(), "2.0");
    EXPECT_EQ(run_helper({kAllowDowngradesOption, older.string(), digest_of(older)}), 0) << read_all(log());
    EXPECT_EQ(installed_version(), "1.0");
}

// The attack: the file verified as 1.0 is replaced by another package before
// the helper reads it. The helper finds other bytes than those verified.
TEST_F(InstallHelperProgram, RefusesAPackageSwappedAfterItsVerification) {
    const fs::path verified = build("1.0"), other = build("2.0");
    const std::string verified_digest = digest_of(verified);
    fs::rename(other, verified);

    EXPECT_EQ(run_helper({verified.string(), verified_digest}), kExitDigestMismatch) << read_all(log());
    EXPECT_NE(read_all(log()).find("not the one that was verified"), std::string::npos) << read_all(log());
    EXPECT_EQ(installed_version(), "");
}

TEST_F(InstallHelperProgram, RefusesALinkAndMalformedArgumentsBeforeReadingAnything) {
    const fs::path package = build("1.0");
    const fs::path link = folder.path() / "link.deb";
    fs::create_symlink(package, link);
    EXPECT_EQ(run_helper({link.string(), digest_of(package)}), kExitCannotReadPackage) << read_all(log());
    EXPECT_EQ(run_helper({package.filename().string(), digest_of(package)}), kExitBadArguments) << read_all(log());
    EXPECT_EQ(run_helper({package.string()}), kExitBadArguments) << read_all(log());
    EXPECT_EQ(installed_version(), "");
}

}  // namespace
}  // namespace velmora::install_helper
