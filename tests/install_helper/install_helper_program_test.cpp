// The built helper, run as root the way the program runs it (or the way any
// process of the user could, through pkexec), with the system's own
// apt-get and real minisign signatures. Test copies of the helper carry a
// key made for this build and install only tiny probe packages of their
// own name, which are purged again; one copy allows downgrades, one does
// not. The helper of the test build itself has no real key.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/install_helper_contract.h"
#include "install_helper/install_request.h"
#include "support/temp_folder.h"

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

// The name the test copies are built to install, and another one.
constexpr const char* kProbe = VL_HELPER_TEST_PACKAGE;
constexpr const char* kForeign = "vl-install-helper-foreign";

class InstallHelperProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
        ASSERT_EQ(access(kAptGet, X_OK), 0) << "apt-get is missing";
        ASSERT_EQ(std::system("dpkg-deb --version >/dev/null 2>&1"), 0) << "dpkg-deb is missing";
        ASSERT_EQ(std::system("minisign -v >/dev/null 2>&1"), 0) << "minisign is missing";
        ASSERT_TRUE(fs::exists(VL_HELPER_TEST_SECRET_KEY)) << "no test key was made at configure time";
        purge_probes();
        ASSERT_EQ(installed_version(kProbe), "");
        ASSERT_EQ(installed_version(kForeign), "");
    }
    void TearDown() override {
        if (!IsSkipped()) purge_probes();
    }
    static void purge_probes() {
        for (const char* name : {kProbe, kForeign}) {
            // apt-get cannot purge what it does not know.
            if (std::system(("dpkg-query -W " + std::string(name) + " >/dev/null 2>&1").c_str()) != 0) continue;
            EXPECT_EQ(std::system(("apt-get purge -y -o DPkg::Lock::Timeout=120 " + std::string(name) +
                                   " >/dev/null 2>&1").c_str()),
                      0);
        }
    }

    // A package `name` of `version`; `postinst` becomes its maintainer
    // script when not empty.
    fs::path build(const std::string& name, const std::string& version, const std::string& postinst = "") {
        const fs::path root = folder.path() / (name + "-" + version);
        fs::create_directories(root / "DEBIAN");
        std::ofstream(root / "DEBIAN" / "control") << "Package: " << name << "\nVersion: " << version
                                                   << "\nArchitecture: all\nMaintainer: Test <test@example.com>\n"
                                                      "Description: an install helper probe\n";
        if (!postinst.empty()) {
            std::ofstream(root / "DEBIAN" / "postinst") << "#!/bin/sh\n" << postinst << "\n";
            fs::permissions(root / "DEBIAN" / "postinst", fs::perms::owner_all | fs::perms::group_read |
                                                              fs::perms::group_exec | fs::perms::others_read |
                                                              fs::perms::others_exec);
        }
        const fs::path deb = folder.path() / (name + "-" + version + ".deb");
        EXPECT_EQ(std::system(("dpkg-deb --root-owner-group -b " + quoted(root.string()) + " " + quoted(deb.string()) +
                               " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        return deb;
    }

    // Base64 of the minisign signature file over `file`, as a manifest
    // carries it, made with `secret_key`.
    std::string sign(const fs::path& file, const fs::path& secret_key = VL_HELPER_TEST_SECRET_KEY) {
        const fs::path signature = folder.path() / (file.filename().string() + "." + std::to_string(signed_++) + ".minisig");
        EXPECT_EQ(std::system(("minisign -S -s " + quoted(secret_key.string()) + " -m " + quoted(file.string()) +
                               " -x " + quoted(signature.string()) + " </dev/null >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const fs::path encoded = signature.string() + ".b64";
        EXPECT_EQ(std::system(("base64 -w0 " + quoted(signature.string()) + " >" + quoted(encoded.string())).c_str()), 0);
        return read_all(encoded);
    }

    // A key pair of someone else.
    fs::path foreign_key() {
        const fs::path secret = folder.path() / "foreign.key";
        EXPECT_EQ(std::system(("minisign -G -f -W -p " + quoted((folder.path() / "foreign.pub").string()) + " -s " +
                               quoted(secret.string()) + " </dev/null >/dev/null 2>&1")
                                  .c_str()),
                  0);
        return secret;
    }

    std::string installed_version(const std::string& name) {
        const std::string out = (folder.path() / "version").string();
        std::system(("dpkg-query -W -f='${Status} ${Version}' " + name + " >" + quoted(out) + " 2>/dev/null").c_str());
        const std::string text = read_all(out);
        const std::string prefix = "install ok installed ";
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
    }

    // The helper's exit code; its output goes to a file shown on failure.
    int run_helper(const char* helper, const std::vector<std::string>& args) {
        std::string command = quoted(helper);
        for (const auto& a : args) command += " " + quoted(a);
        const int raw = std::system((command + " >" + quoted(log().string()) + " 2>&1").c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    fs::path log() const { return folder.path() / "helper.log"; }
    std::string helper_output() const { return read_all(log()); }

    static constexpr const char* kStrict = VL_HELPER_NO_DOWNGRADE_EXE;
    static constexpr const char* kLenient = VL_HELPER_DOWNGRADE_EXE;
    testing_support::TempFolder folder{"vl-install-helper-"};
    int signed_ = 0;
};

// The attack: a process of the user hands the helper a package of its own,
// with whatever signature it likes. Nothing goes in.
TEST_F(InstallHelperProgram, RefusesAForeignPackageAndInstallsNothing) {
    const fs::path ours = build(kProbe, "1.0");
    const fs::path foreign = build(kForeign, "1.0");
    const fs::path theirs = build(kProbe, "9.0");
    const std::string ours_signature = sign(ours);
    const struct {
        fs::path package;
        std::string signature;
        int exit_code;
        std::string why;
    } cases[] = {
        // Signed by someone else's key.
        {theirs, sign(theirs, foreign_key()), kExitNotVerified, "not signed by this program's publisher"},
        // A real signature of another file.
        {theirs, ours_signature, kExitNotVerified, "signature does not match"},
        // Not a signature at all.
        {theirs, "dW50cnVzdGVkIGNvbW1lbnQ6IHg=", kExitNotVerified, "signature"},
        // Signed by the right key, but not the program's package.
        {foreign, sign(foreign), kExitRefusedPackage, "not " + std::string(kProbe)},
    };
    for (const char* helper : {kStrict, kLenient})
        for (const auto& c : cases) {
            EXPECT_EQ(run_helper(helper, {c.package.string(), c.signature}), c.exit_code)
                << c.package << "\n" << helper_output();
            EXPECT_NE(helper_output().find(c.why), std::string::npos) << helper_output();
        }
    EXPECT_EQ(installed_version(kProbe), "");
    EXPECT_EQ(installed_version(kForeign), "");
    // The same helper installs what the key signed.
    ASSERT_EQ(run_helper(kStrict, {ours.string(), ours_signature}), 0) << helper_output();
    EXPECT_EQ(installed_version(kProbe), "1.0");
}

// The downgrade rule is the helper's own build's: the caller has no say.
TEST_F(InstallHelperProgram, AnOlderPackageGoesInOnlyWhereTheBuildAllowsDowngrades) {
    const fs::path newer = build(kProbe, "2.0"), older = build(kProbe, "1.10~rc1"), same = build(kProbe, "2.0");
    const std::string newer_signature = sign(newer), older_signature = sign(older);

    ASSERT_EQ(run_helper(kStrict, {newer.string(), newer_signature}), 0) << helper_output();
    EXPECT_EQ(installed_version(kProbe), "2.0");
    EXPECT_EQ(run_helper(kStrict, {older.string(), older_signature}), kExitRefusedPackage) << helper_output();
    EXPECT_NE(helper_output().find("older than the installed 2.0"), std::string::npos) << helper_output();
    // The option a caller used to pass is no longer an argument at all.
    EXPECT_EQ(run_helper(kStrict, {"--allow-downgrades", older.string(), older_signature}), kExitBadArguments)
        << helper_output();
    EXPECT_EQ(installed_version(kProbe), "2.0");
    // The same version again is not older.
    EXPECT_EQ(run_helper(kStrict, {same.string(), sign(same)}), 0) << helper_output();

    ASSERT_EQ(run_helper(kLenient, {older.string(), older_signature}), 0) << helper_output();
    EXPECT_EQ(installed_version(kProbe), "1.10~rc1");
}

// The attack of the first round: the file verified is replaced before the
// helper reads it. The helper verifies its own copy.
TEST_F(InstallHelperProgram, RefusesAPackageSwappedAfterItsVerification) {
    const fs::path verified = build(kProbe, "1.0"), other = build(kProbe, "2.0");
    const std::string signature = sign(verified);
    fs::rename(other, verified);

    EXPECT_EQ(run_helper(kStrict, {verified.string(), signature}), kExitNotVerified) << helper_output();
    EXPECT_EQ(installed_version(kProbe), "");
}

// A helper built without a real key (the placeholder) refuses everything,
// before it reads the package.
TEST_F(InstallHelperProgram, AHelperWithoutAKeyRefusesEverything) {
    const fs::path package = build(kProbe, "1.0");
    EXPECT_EQ(run_helper(VL_INSTALL_HELPER_EXE, {package.string(), sign(package)}), kExitNoKey) << helper_output();
    EXPECT_NE(helper_output().find("no signing key"), std::string::npos) << helper_output();
    EXPECT_EQ(installed_version(kProbe), "");
}

// Maintainer scripts run with the usual mask, not the helper's own 077.
TEST_F(InstallHelperProgram, MaintainerScriptsRunWithUmask022) {
    const fs::path seen = folder.path() / "umask";
    const fs::path package = build(kProbe, "1.0", "umask >" + quoted(seen.string()));
    ASSERT_EQ(run_helper(kStrict, {package.string(), sign(package)}), 0) << helper_output();
    EXPECT_EQ(read_all(seen), "0022\n");
}

TEST_F(InstallHelperProgram, RefusesALinkAnOversizedFileAndMalformedArgumentsBeforeCopying) {
    const fs::path package = build(kProbe, "1.0");
    const std::string signature = sign(package);
    const fs::path link = folder.path() / "link.deb";
    fs::create_symlink(package, link);
    EXPECT_EQ(run_helper(kStrict, {link.string(), signature}), kExitCannotReadPackage) << helper_output();
    // Sparse: over the package limit without using the disk.
    const fs::path huge = folder.path() / "huge.deb";
    { std::ofstream(huge) << "x"; }
    fs::resize_file(huge, 256ull * 1024 * 1024 + 1);
    EXPECT_EQ(run_helper(kStrict, {huge.string(), signature}), kExitCannotReadPackage) << helper_output();
    EXPECT_NE(helper_output().find("larger than an update package can be"), std::string::npos) << helper_output();
    EXPECT_EQ(run_helper(kStrict, {package.filename().string(), signature}), kExitBadArguments) << helper_output();
    EXPECT_EQ(run_helper(kStrict, {package.string()}), kExitBadArguments) << helper_output();
    EXPECT_EQ(run_helper(kStrict, {package.string(), std::string(kMaxSignatureArgument + 1, 'A')}), kExitBadArguments)
        << helper_output();
    EXPECT_EQ(installed_version(kProbe), "");
}

}  // namespace
}  // namespace velmora::install_helper
