// The private copy the helper installs: made only from a regular file, in a
// fresh folder of its own, checked against the verified digest, and gone
// again afterwards.
#include "install_helper/private_package_copy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>

#include "install_helper/install_helper_contract.h"
#include "support/temp_folder.h"
#include "updates/package_digest.h"

namespace velmora::install_helper {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class PrivatePackageCopy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(parent());
        std::ofstream(package(), std::ios::binary) << bytes;
    }
    fs::path parent() const { return folder.path() / "parent"; }
    fs::path package() const { return folder.path() / "Velmora-0.3.0-installer.deb"; }

    const std::string bytes = std::string("!<arch>\ndebian-binary \0\xff payload", 30);
    testing_support::TempFolder folder{"vl-private-copy-"};
};

TEST_F(PrivatePackageCopy, CopiesIntoAFreshFolderOnlyItsOwnerCanEnter) {
    PrivateCopy copy;
    std::string error;
    ASSERT_EQ(copy_package_privately(package().string(), parent().string(), copy, error), 0) << error;
    EXPECT_EQ(fs::path(copy.folder).parent_path(), parent());
    EXPECT_EQ(fs::path(copy.file).parent_path(), fs::path(copy.folder));
    EXPECT_EQ(fs::path(copy.file).extension(), ".deb");
    struct stat folder_st {}, file_st {};
    ASSERT_EQ(lstat(copy.folder.c_str(), &folder_st), 0);
    ASSERT_EQ(lstat(copy.file.c_str(), &file_st), 0);
    EXPECT_TRUE(S_ISDIR(folder_st.st_mode));
    EXPECT_EQ(folder_st.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISREG(file_st.st_mode));
    EXPECT_EQ(file_st.st_mode & 077, 0u);
    EXPECT_EQ(folder_st.st_uid, geteuid());
    EXPECT_EQ(read_all(copy.file), bytes);

    // A second copy gets a folder of its own.
    PrivateCopy second;
    ASSERT_EQ(copy_package_privately(package().string(), parent().string(), second, error), 0) << error;
    EXPECT_NE(second.folder, copy.folder);

    remove_private_copy(copy);
    remove_private_copy(second);
    EXPECT_TRUE(fs::is_empty(parent()));
}

TEST_F(PrivatePackageCopy, TakesOnlyARegularFileNamedDirectly) {
    const fs::path link = folder.path() / "link.deb";
    fs::create_symlink(package(), link);
    const fs::path fifo = folder.path() / "fifo.deb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path dir = folder.path() / "dir.deb";
    fs::create_directory(dir);
    const struct {
        fs::path source;
        const char* why;
    } cases[] = {
        {link, "symbolic link"},
        {fifo, "not a regular file"},  // opened without waiting for a writer
        {dir, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {folder.path() / "missing.deb", "cannot open"},
    };
    for (const auto& c : cases) {
        PrivateCopy copy;
        std::string error;
        EXPECT_EQ(copy_package_privately(c.source.string(), parent().string(), copy, error), kExitCannotReadPackage)
            << c.source;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_TRUE(copy.folder.empty() && copy.file.empty()) << c.source;
    }
    EXPECT_TRUE(fs::is_empty(parent()));
}

TEST_F(PrivatePackageCopy, LeavesNothingWhenTheFolderCannotBeMade) {
    PrivateCopy copy;
    std::string error;
    EXPECT_EQ(copy_package_privately(package().string(), (folder.path() / "no-such-parent").string(), copy, error),
              kExitCannotCopy);
    EXPECT_NE(error.find("private folder"), std::string::npos) << error;
    EXPECT_TRUE(copy.folder.empty());
}

TEST_F(PrivatePackageCopy, AcceptsOnlyTheVerifiedBytes) {
    PrivateCopy copy;
    std::string error;
    ASSERT_EQ(copy_package_privately(package().string(), parent().string(), copy, error), 0) << error;
    EXPECT_EQ(check_package_digest(copy.file, updates::package_digest(bytes), error), 0) << error;

    std::string changed = bytes;
    changed.back() ^= 1;
    for (const std::string& other : {changed, bytes.substr(0, bytes.size() - 1), bytes + "x", std::string()}) {
        error.clear();
        EXPECT_EQ(check_package_digest(copy.file, updates::package_digest(other), error), kExitDigestMismatch);
        EXPECT_NE(error.find("not the one that was verified"), std::string::npos) << error;
    }
    remove_private_copy(copy);
}

// The digest both sides compute is SHA-256 as everyone computes it.
TEST(PackageDigest, IsSha256InLowercaseHex) {
    EXPECT_EQ(updates::package_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(updates::package_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    updates::PackageDigest pieces;
    pieces.add("a", 1);
    pieces.add("bc", 2);
    EXPECT_EQ(pieces.hex(), updates::package_digest("abc"));
}

}  // namespace
}  // namespace velmora::install_helper
