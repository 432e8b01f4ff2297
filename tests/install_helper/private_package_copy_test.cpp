// The private copy the helper installs: made only from a regular file, in a
// fresh folder of its own, never from a file over the package limit, and
// gone again afterwards.
#include "install_helper/private_package_copy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>

#include "common/install_helper_contract.h"
#include "support/temp_folder.h"

namespace velmora::install_helper {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test gets a fresh TempFolder holding the package file and an empty "parent" folder where
// copies are made, so is_empty(parent()) shows whether anything was left behind.
class PrivatePackageCopy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(parent());
        std::ofstream(package(), std::ios::binary) << bytes;
    }
    fs::path parent() const { return folder.path() / "parent"; }
    fs::path package() const { return folder.path() / "Velmora-0.3.0-installer.deb"; }

    // One MiB, far above the package's size, so only the limit test comes near it.
    static constexpr std::uint64_t kLimit = 1 << 20;
    // The explicit count keeps the bytes after the embedded NUL, which a constructor without a
    // count would cut off.
    const std::string bytes = std::string("!<arch>\ndebian-binary \0\xff payload", 30);
    testing_support::TempFolder folder{"vl-private-copy-"};
};

TEST_F(PrivatePackageCopy, CopiesIntoAFreshFolderOnlyItsOwnerCanEnter) {
    PrivateCopy copy;
    std::string error;
    // A return of 0 means the copy was made. Any other value is an exit code from the contract
    // header.
    ASSERT_EQ(copy_package_privately(package().string(), parent().string(), kLimit, copy, error), 0) << error;
    EXPECT_EQ(fs::path(copy.folder).parent_path(), parent());
    EXPECT_EQ(fs::path(copy.file).parent_path(), fs::path(copy.folder));
    EXPECT_EQ(fs::path(copy.file).extension(), ".deb");
    struct stat folder_st {}, file_st {};
    ASSERT_EQ(lstat(copy.folder.c_str(), &folder_st), 0);
    ASSERT_EQ(lstat(copy.file.c_str(), &file_st), 0);
    EXPECT_TRUE(S_ISDIR(folder_st.st_mode));
    // The mask 07777 also catches setuid, setgid and sticky bits, so the folder must be exactly
    // 0700. The file is only required to have no group or other bits.
    EXPECT_EQ(folder_st.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISREG(file_st.st_mode));
    EXPECT_EQ(file_st.st_mode & 077, 0u);
    // The folder belongs to the effective user, so under root it is root's.
    EXPECT_EQ(folder_st.st_uid, geteuid());
    EXPECT_EQ(read_all(copy.file), bytes);

    // A second copy gets a folder of its own.
    PrivateCopy second;
    ASSERT_EQ(copy_package_privately(package().string(), parent().string(), kLimit, second, error), 0) << error;
    // Each call makes its own folder, even for the same source and parent.
    EXPECT_NE(second.folder, copy.folder);

    remove_private_copy(copy);
    remove_private_copy(second);
    // remove_private_copy deletes the file and its folder, so nothing is left in the parent.
    EXPECT_TRUE(fs::is_empty(parent()));
}

// Every source here must be refused with kExitCannotReadPackage, leave both fields of the copy
// empty, and leave no folder behind.
TEST_F(PrivatePackageCopy, TakesOnlyARegularFileNamedDirectly) {
    const fs::path link = folder.path() / "link.deb";
    // The link points at a valid package, yet it is still refused: the link is not followed.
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
        EXPECT_EQ(copy_package_privately(c.source.string(), parent().string(), kLimit, copy, error), kExitCannotReadPackage)
            << c.source;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        // A failed call leaves both fields empty.
        EXPECT_TRUE(copy.folder.empty() && copy.file.empty()) << c.source;
    }
    EXPECT_TRUE(fs::is_empty(parent()));
}

// A missing parent gives kExitCannotCopy, a different code from the read failures above.
TEST_F(PrivatePackageCopy, LeavesNothingWhenTheFolderCannotBeMade) {
    PrivateCopy copy;
    std::string error;
    EXPECT_EQ(copy_package_privately(package().string(), (folder.path() / "no-such-parent").string(), kLimit, copy,
                                     error),
              kExitCannotCopy);
    EXPECT_NE(error.find("private folder"), std::string::npos) << error;
    EXPECT_TRUE(copy.folder.empty());
}

// A file over the limit is refused before a folder is made or a byte read:
// root would otherwise fill /tmp with whatever its caller names.
TEST_F(PrivatePackageCopy, RefusesAFileOverTheLimitBeforeCopying) {
    // A limit one byte below the file's size and a limit of zero are both refused.
    for (std::uint64_t limit : {bytes.size() - 1, std::uint64_t{0}}) {
        PrivateCopy copy;
        std::string error;
        EXPECT_EQ(copy_package_privately(package().string(), parent().string(), limit, copy, error),
                  kExitCannotReadPackage);
        EXPECT_NE(error.find("larger than an update package can be"), std::string::npos) << error;
        EXPECT_TRUE(copy.folder.empty());
        EXPECT_TRUE(fs::is_empty(parent()));
    }
    PrivateCopy copy;
    std::string error;
    // A limit equal to the size is taken: a file exactly at the limit is copied.
    ASSERT_EQ(copy_package_privately(package().string(), parent().string(), bytes.size(), copy, error), 0) << error;
    EXPECT_EQ(read_all(copy.file), bytes);
    remove_private_copy(copy);
}

}  // namespace
}  // namespace velmora::install_helper
