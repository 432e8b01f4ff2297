// The data folder and the files the program writes there are this user's
// alone on Linux: the folder 0700 (an older, looser one tightened), the
// files 0600, whatever the umask allows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "common/app_log.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

unsigned mode_of(const fs::path& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) return 07777;
    return facts.st_mode & 07777;
}

// The usual umask: without the program's own modes, 0755 and 0644.
class DataFolderLinux : public ::testing::Test {
protected:
    void SetUp() override { old_mask_ = ::umask(022); }
    void TearDown() override { ::umask(old_mask_); }
    TempFolder dir_;
    mode_t old_mask_ = 022;
};

TEST_F(DataFolderLinux, TheFolderIsMadePrivateOrTightened) {
    struct Case {
        const char* name;
        int existing_mode;  // -1: missing
    };
    const Case cases[] = {{"missing", -1}, {"0755", 0755}, {"0777", 0777}, {"0700", 0700}, {"0750", 0750}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_.path() / "share" / c.name / "com.tarrowind.velmora";
        if (c.existing_mode >= 0) {
            fs::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
        }
        auto made = prepare_data_folder(folder);
        ASSERT_TRUE(made.ok()) << made.message();
        EXPECT_EQ(mode_of(folder), 0700u);
        // Parents are ordinary folders.
        EXPECT_EQ(mode_of(folder.parent_path()), 0755u);
    }
}

TEST_F(DataFolderLinux, ALinkInThePlaceOfTheFolderIsNotFollowed) {
    const fs::path target = dir_.path() / "elsewhere";
    fs::create_directories(target);
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    const fs::path folder = dir_.path() / "com.tarrowind.velmora";
    fs::create_directory_symlink(target, folder);
    EXPECT_FALSE(prepare_data_folder(folder).ok());
    EXPECT_EQ(mode_of(target), 0755u) << "the link was followed";
}

TEST_F(DataFolderLinux, FilesWrittenThereAreTheUsersAlone) {
    const fs::path folder = dir_.path() / "com.tarrowind.velmora";
    ASSERT_TRUE(prepare_data_folder(folder).ok());

    // server.log, new and left by an older version.
    const fs::path fresh = folder / "server.log";
    ASSERT_TRUE(open_for_append(fresh).ok());
    EXPECT_EQ(mode_of(fresh), 0600u);
    const fs::path older = folder / "older.log";
    std::ofstream(older) << "kept\n";
    ASSERT_EQ(::chmod(older.c_str(), 0644), 0);
    ASSERT_TRUE(open_for_append(older).ok());
    EXPECT_EQ(mode_of(older), 0600u);

    // velmora.log, written through the program's log.
    const fs::path log = folder / app_log::kFileName;
    app_log::open(log);
    app_log::write("a line");
    EXPECT_EQ(mode_of(log), 0600u);
}

}  // namespace
}  // namespace velmora::platform
