// The install operation up to the hand-off: it verifies, prepares the
// folder, runs the pre-exit clean-up, and a hand-off that cannot happen
// leaves nothing behind. (A real installation is covered by tests/packaging,
// which installs the built .deb, and under Wine by installer_windows_test.)
#include "updates/update_installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "minisign_tool.h"
#include "platform/installer_launch.h"

namespace velmora::updates {
namespace {

namespace fs = std::filesystem;

// The variable the system's temporary folder comes from.
#ifdef _WIN32
constexpr const char* temp_variable = "TMP";
void set_env(const char* name, const std::optional<std::string>& value) {
    _putenv_s(name, value ? value->c_str() : "");
}
#else
constexpr const char* temp_variable = "TMPDIR";
void set_env(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}
#endif

class InstallUpdate : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
    fs::path temp_root = scratch.path() / "temp";
    std::optional<std::string> saved_temp;
    int cleanups = 0;

    void SetUp() override {
        if (!test::MinisignTool::available()) GTEST_SKIP() << "the minisign program is not available";
        fs::create_directories(temp_root);
        if (const char* t = std::getenv(temp_variable)) saved_temp = t;
        set_env(temp_variable, temp_root.string());
    }
    void TearDown() override { set_env(temp_variable, saved_temp); }

    UpdateRecord signed_record(const std::string& package) {
        test::MinisignTool tool(scratch.path());
        const auto key = tool.generate("key");
        test::write_file(scratch.path() / "package", package);
        UpdateRecord record;
        record.version = *parse_semver("1.3.0");
        record.signature = test::encode_base64(tool.sign(key, scratch.path() / "package", "version:1.3.0"));
        record.settings.pubkey = test::encode_base64(key.public_key_text());
        return record;
    }

    InstallContext context() {
        return InstallContext{"Velmora", {"--vl-dir", "/srv/app"}, [this] { ++cleanups; }};
    }

    bool temp_is_empty() const { return fs::is_empty(temp_root); }
};

#ifndef _WIN32
// A signed package for Windows is refused while the program still runs as
// it was: no clean-up (windows hidden, lock released), nothing written.
TEST_F(InstallUpdate, RefusesAWindowsPackageBeforeTheCleanUp) {
    const std::string packages[] = {"MZ installer", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12),
                                    std::string("PK\x03\x04 zip", 8)};
    for (const auto& package : packages) {
        SCOPED_TRACE(package);
        const auto record = signed_record(package);
        const auto result = install_update(record, package, context());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.message(), "the package is of a kind this platform cannot install");
        EXPECT_EQ(cleanups, 0);
        EXPECT_TRUE(temp_is_empty());
    }
}
#endif

// Arguments the installer could not carry whole: it is not started, and the
// program is left running as it was (no clean-up), to restart unchanged.
#ifdef _WIN32
// Only Windows runs the executable installer, whose strings are bounded;
// elsewhere such a package is refused for its kind before this point.
TEST_F(InstallUpdate, ArgumentsTooLongForTheInstallerStopItBeforeTheCleanUp) {
    const std::string package = "MZ installer";
    const auto record = signed_record(package);
    auto long_args = context();
    long_args.program_args = {"--vl-dir", std::string(2000, 'a')};
    const auto result = install_update(record, package, long_args);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "the program's arguments are too long for the installer to restart it with them");
    EXPECT_EQ(cleanups, 0);
    EXPECT_TRUE(temp_is_empty());
}
#endif

#ifndef _WIN32
// The package manager is given only an absolute path: a relative one could
// be read as a package name from the archive. With a relative temporary
// folder nothing is run, and the folder written there is gone again.
TEST_F(InstallUpdate, HandsNoRelativePackagePathToThePackageManager) {
    const std::string package = "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n";
    const auto record = signed_record(package);
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.path());
    setenv("TMPDIR", "temp", 1);
    const auto result = install_update(record, package, context());
    fs::current_path(previous);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.message().find("must be an absolute path"), std::string::npos) << result.message();
    EXPECT_EQ(cleanups, 1);
    EXPECT_TRUE(temp_is_empty());
}
#endif

TEST_F(InstallUpdate, WritesNothingWhenThePackageDoesNotVerify) {
    const auto record = signed_record("MZ installer");
    const auto result = install_update(record, "MZ installes", context());
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.message().find("does not match the package"), std::string::npos) << result.message();
    EXPECT_EQ(cleanups, 0);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallUpdate, StopsBeforeCleanUpOnAnInvalidPackage) {
    const std::string package = "#!/bin/sh\necho not an installer\n";
    const auto record = signed_record(package);
    const auto result = install_update(record, package, context());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "invalid package format");
    EXPECT_EQ(cleanups, 0);
    EXPECT_TRUE(temp_is_empty());
}

#ifndef _WIN32
TEST(OsErrorText, IsTheSystemMessageWithTheCode) {
    EXPECT_EQ(platform::os_error_text(2), "No such file or directory (os error 2)");
}
#endif

}  // namespace
}  // namespace velmora::updates
