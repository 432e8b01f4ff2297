/*
 * Runs installer preparation on package bytes built in a scratch folder and checks what lands
 * under a temporary root. A bare package is written under a fixed name into a fresh, uniquely
 * named update folder. A zip archive is extracted there, and its first top-level .exe or .msi
 * becomes the installer. Unknown formats, archives without such an installer, entries or links
 * reaching outside the folder, and damaged archives all fail with nothing left on disk. The naming
 * helpers and the random folder suffix are checked last.
 */
#include "updates/installer_preparation.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <regex>
#include <set>

#include "updates/package_kind.h"
#include "updates/update_folder.h"
#include "zip_maker.h"

namespace velmora::updates {
namespace {

using test::ZipEntry;
namespace fs = std::filesystem;

// Lists one folder level in the iterator's order, without recursion.
std::vector<fs::path> children(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
}

class InstallerPreparation : public ::testing::Test {
protected:
    // Archives are built in `tools`; update folders go to `temp_root`, so a
    // leftover or an escaped file shows up there or in `scratch`.
    test::ScratchFolder scratch;
    // tools and temp_root are the scratch folder's only two children, which expect_nothing_left
    // counts on.
    fs::path tools = scratch.path() / "tools";
    fs::path temp_root = scratch.path() / "temp";

    void SetUp() override {
        fs::create_directories(tools);
        fs::create_directories(temp_root);
    }

    std::string zip(const std::vector<ZipEntry>& entries) { return test::make_zip(tools, entries); }

    // The name "Velmora" and version "1.3.0" fix the folder and file names every test expects.
    Result<PreparedInstaller> prepare(std::string_view package) {
        return prepare_installer(package, temp_root, "Velmora", "1.3.0");
    }

    // The failure left nothing behind: no update folder, nothing next to it.
    void expect_nothing_left() {
        EXPECT_TRUE(children(temp_root).empty());
        const auto top = children(scratch.path());
        // Two means only tools and temp_root; anything more was written beside the temporary root.
        EXPECT_EQ(top.size(), 2u) << "unexpected files next to the temporary folder";
    }
};

TEST_F(InstallerPreparation, WritesExecutableAndWindowsInstallerPackagesUnderFixedNames) {
    // Each package is expected back byte for byte, under the fixed name and kind paired with it
    // below.
    const std::string exe = std::string("MZ\x90\x00", 4) + "installer body";
    const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";
    const std::string deb = "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n";
    const std::pair<std::string, std::pair<const char*, InstallerKind>> cases[] = {
        {exe, {"Velmora-1.3.0-installer.exe", InstallerKind::Executable}},
        {msi, {"Velmora-1.3.0-installer.msi", InstallerKind::WindowsInstaller}},
        {deb, {"Velmora-1.3.0-installer.deb", InstallerKind::DebianPackage}},
    };
    // Six letters or digits after the fixed prefix, the same form random_folder_suffix is checked
    // for at the end.
    const std::regex folder_name("Velmora-1\\.3\\.0-updater-[A-Za-z0-9]{6}");
    for (const auto& [package, expected] : cases) {
        auto prepared = prepare(package);
        ASSERT_TRUE(prepared.ok()) << prepared.message();
        EXPECT_EQ(prepared->folder.parent_path(), temp_root);
        EXPECT_TRUE(std::regex_match(prepared->folder.filename().string(), folder_name)) << prepared->folder;
        EXPECT_EQ(prepared->installer, prepared->folder / expected.first);
        EXPECT_EQ(prepared->kind, expected.second);
        EXPECT_EQ(test::read_file(prepared->installer), package);
        EXPECT_EQ(children(prepared->folder).size(), 1u);
    }
    // Updates of the same version never share a folder.
    EXPECT_EQ(children(temp_root).size(), 3u);
}

TEST_F(InstallerPreparation, RefusesUnknownFormatsWithoutCreatingAFolder) {
    // "\x7F" "ELF" is split into two literals so the hex escape stops after two digits instead of
    // taking the following E.
    for (std::string package : {std::string("M"), std::string(), std::string("hello world"), std::string("\x7F" "ELF")}) {
        auto prepared = prepare(package);
        ASSERT_FALSE(prepared.ok());
        EXPECT_EQ(prepared.message(), "invalid package format");
        // Checked after every package, so a leftover from one also fails the next.
        expect_nothing_left();
    }
}

TEST_F(InstallerPreparation, TakesTheTopLevelInstallerFromAnArchive) {
    // Only the top level is searched: docs/other.exe is passed over even though it comes before
    // the installer in the archive.
    const std::string package = zip({
        {ZipEntry::Folder, "docs/", ""},
        {ZipEntry::File, "docs/readme.txt", "read me"},
        {ZipEntry::File, "docs/other.exe", "not this one"},
        {ZipEntry::File, "Velmora_1.3.0_x64-setup.exe", "MZ the installer"},
    });
    ASSERT_EQ(detect_package_kind(package), PackageKind::Zip);
    auto prepared = prepare(package);
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    EXPECT_EQ(prepared->kind, InstallerKind::Executable);
    EXPECT_EQ(prepared->installer, prepared->folder / "Velmora_1.3.0_x64-setup.exe");
    EXPECT_EQ(test::read_file(prepared->installer), "MZ the installer");
    // The whole archive is extracted, not just the installer.
    EXPECT_EQ(test::read_file(prepared->folder / "docs" / "readme.txt"), "read me");
}

// The folder's own listing order, read through the C library's directory
// calls rather than the std::filesystem loop the program uses.
std::vector<std::string> listed_names(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list.
    if (DIR* dir = opendir(folder.string().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // readdir may return "." and "..", which are not entries.
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// The expected installer comes from the extracted folder's own listing, not the archive order, so
// the test holds whatever order the file system returns.
TEST_F(InstallerPreparation, UsesWhicheverInstallerTheFolderListsFirst) {
    // Several pairs, so that across them both kinds come first in a listing
    // whatever order the file system keeps.
    const std::vector<std::vector<std::string>> archives = {
        {"a.msi", "b.exe"}, {"b.exe", "a.msi"}, {"setup.msi", "setup.exe"}, {"x.exe", "y.msi", "z.exe"},
        {"one.msi", "two.msi", "three.exe"}, {"Q.exe", "P.msi"},
    };
    for (const auto& names : archives) {
        // A text file comes first in every archive, so a non-installer entry is always present to
        // be skipped.
        std::vector<ZipEntry> entries{{ZipEntry::File, "c.txt", "text"}};
        for (const auto& name : names) entries.push_back({ZipEntry::File, name, "content of " + name});
        auto prepared = prepare(zip(entries));
        ASSERT_TRUE(prepared.ok()) << prepared.message();
        std::string first;
        for (const auto& name : listed_names(prepared->folder)) {
            // The length check follows the rule that a bare ".exe" is not an installer name.
            if (name.size() > 4 && (name.ends_with(".exe") || name.ends_with(".msi"))) {
                first = name;
                break;
            }
        }
        SCOPED_TRACE(names.front() + " ...; listed first: " + first);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(prepared->installer, prepared->folder / first);
        EXPECT_EQ(prepared->kind, first.ends_with(".exe") ? InstallerKind::Executable : InstallerKind::WindowsInstaller);
        EXPECT_EQ(test::read_file(prepared->installer), "content of " + first);
    }
}

TEST_F(InstallerPreparation, SkipsFoldersNamedLikeInstallers) {
    // A folder ending in .exe comes first and must be passed over for the real package file.
    auto prepared = prepare(zip({
        {ZipEntry::Folder, "tools.exe/", ""},
        {ZipEntry::File, "tools.exe/x.txt", "x"},
        {ZipEntry::File, "setup.msi", "msi"},
    }));
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    EXPECT_EQ(prepared->installer.filename(), "setup.msi");
    EXPECT_EQ(prepared->kind, InstallerKind::WindowsInstaller);
}

// Not in the Windows build: creating symbolic links needs a privilege there.
#ifndef _WIN32
TEST_F(InstallerPreparation, KeepsLinksThatStayInsideTheFolder) {
    auto prepared = prepare(zip({
        {ZipEntry::File, "payload/setup.bin", "MZ payload"},
        {ZipEntry::Link, "setup.exe", "payload/setup.bin"},
    }));
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    // The installer path is the link itself, and reading it follows the link to the payload.
    EXPECT_TRUE(fs::is_symlink(prepared->installer));
    EXPECT_EQ(test::read_file(prepared->installer), "MZ payload");
}
#endif

TEST_F(InstallerPreparation, FailsAndCleansUpOnArchivesWithoutAUsableInstaller) {
    // Matching is case-sensitive and needs the lower-case extension at the very end of a top-level
    // file name, with something before the dot. An empty archive fails the same way, each with a
    // message containing "no installer".
    const std::vector<std::pair<const char*, std::vector<ZipEntry>>> cases = {
        {"installer_only_in_subfolder", {{ZipEntry::File, "bin/setup.exe", "MZ"}}},
        {"upper_case_extension", {{ZipEntry::File, "SETUP.EXE", "MZ"}, {ZipEntry::File, "setup.Msi", "x"}}},
        {"extension_not_last", {{ZipEntry::File, "setup.exe.txt", "x"}, {ZipEntry::File, "setupexe", "x"}}},
        {"dot_file_only", {{ZipEntry::File, ".exe", "x"}}},
        {"empty_archive", {}},
    };
    for (const auto& [name, entries] : cases) {
        auto prepared = prepare(zip(entries));
        ASSERT_FALSE(prepared.ok()) << name;
        EXPECT_NE(prepared.message().find("no installer"), std::string::npos) << name << ": " << prepared.message();
        expect_nothing_left();
    }
}

TEST_F(InstallerPreparation, RefusesEntriesAndLinksThatLeaveTheFolder) {
    // Covers escapes by parent components with either separator, absolute paths and drive letters.
    // It also covers links whose targets lead out, and chains of links that lead out only when
    // followed one after another. The first case also holds a valid setup.exe, so one escaping
    // entry fails the whole preparation.
    const std::vector<std::pair<const char*, std::vector<ZipEntry>>> cases = {
        {"parent_path", {{ZipEntry::File, "setup.exe", "MZ"}, {ZipEntry::File, "../evil.exe", "MZ"}}},
        {"parent_path_inside", {{ZipEntry::File, "a/../../evil.exe", "MZ"}}},
        {"backslash_parent_path", {{ZipEntry::File, "..\\evil.exe", "MZ"}}},
        {"absolute_path", {{ZipEntry::File, "/evil.exe", "MZ"}}},
        {"drive_letter", {{ZipEntry::File, "C:evil.exe", "MZ"}}},
        {"link_to_parent", {{ZipEntry::Link, "evil.exe", "../evil-target"}}},
        {"link_absolute", {{ZipEntry::Link, "setup.exe", "/etc/hostname"}}},
        {"link_deep_parent", {{ZipEntry::Folder, "a/", ""}, {ZipEntry::Link, "a/up", "../../.."}}},
        // Each link looks harmless on paper; together they reach out.
        {"link_chain_write_through",
         {{ZipEntry::Folder, "a/b/", ""},
          {ZipEntry::Link, "a/b/c", "../.."},
          {ZipEntry::Link, "a/b/c/up", ".."},
          {ZipEntry::File, "a/b/c/up/evil.exe", "MZ"}}},
        {"link_chain_pointing_out",
         {{ZipEntry::Folder, "a/b/", ""}, {ZipEntry::Link, "a/b/c", "../.."}, {ZipEntry::Link, "a/b/c/d", "../x.exe"}}},
        {"file_through_link", {{ZipEntry::Folder, "in/", ""}, {ZipEntry::Link, "l", "in"}, {ZipEntry::Link, "l2", "l/../.."}}},
    };
    for (const auto& [name, entries] : cases) {
        auto prepared = prepare(zip(entries));
        ASSERT_FALSE(prepared.ok()) << name;
        expect_nothing_left();
        // Stray files are also looked for one and two levels above the temporary root.
        EXPECT_FALSE(fs::exists(scratch.path() / "evil.exe")) << name;
        EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "evil.exe")) << name;
    }
}

TEST_F(InstallerPreparation, FailsOnDamagedArchives) {
    std::string damaged = zip({{ZipEntry::File, "setup.exe", std::string(5000, 'x')}});
    // XOR with 0x55 is sure to change the byte, whatever its value.
    damaged[damaged.size() - 10] ^= 0x55;  // inside the end-of-archive record
    const std::string cases[] = {std::string("PK\x03\x04", 4) + "not an archive", damaged.substr(0, damaged.size() / 2)};
    for (const auto& package : cases) {
        // Every case still detects as a zip, so the failure must come from reading the archive,
        // not from format detection.
        ASSERT_EQ(detect_package_kind(package), PackageKind::Zip);
        auto prepared = prepare(package);
        EXPECT_FALSE(prepared.ok());
        expect_nothing_left();
    }
}

TEST(UpdateFolderNames, FollowTheFixedPattern) {
    EXPECT_EQ(update_folder_name("Velmora", "1.3.0", "a8Xk2Q"), "Velmora-1.3.0-updater-a8Xk2Q");
    // The version is copied as given, pre-release and build parts included.
    EXPECT_EQ(installer_file_name("Velmora", "1.3.0-beta.1+7", InstallerKind::Executable), "Velmora-1.3.0-beta.1+7-installer.exe");
    EXPECT_EQ(installer_file_name("Velmora", "1.3.0", InstallerKind::WindowsInstaller), "Velmora-1.3.0-installer.msi");
    EXPECT_EQ(installer_file_name("Velmora", "0.3.0", InstallerKind::DebianPackage), "Velmora-0.3.0-installer.deb");
    std::set<std::string> suffixes;
    // Twenty draws with more than 15 distinct allow a few repeats while still catching a fixed or
    // nearly fixed suffix.
    for (int i = 0; i < 20; ++i) {
        auto suffix = random_folder_suffix();
        ASSERT_TRUE(suffix.ok());
        EXPECT_TRUE(std::regex_match(*suffix, std::regex("[A-Za-z0-9]{6}"))) << *suffix;
        suffixes.insert(*suffix);
    }
    EXPECT_GT(suffixes.size(), 15u);
}

}  // namespace
}  // namespace velmora::updates
