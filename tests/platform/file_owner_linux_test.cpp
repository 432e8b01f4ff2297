// Whether another account could change a file or folder, judged from its
// real owner, group and mode. Changing the owner needs root: the rows that
// plant another account's file skip without it.
#include "platform/file_owner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4343;

enum class Kind { file, folder, link_to_own_file, link_to_foreign_file };

struct Row {
    const char* name;
    Kind kind;
    mode_t mode;
    bool foreign_owner;  // the entry (for a link: the link itself) belongs to kOtherUser
    bool foreign_group;  // its group is kOtherGroup instead of the user's own
    bool trusted;
};

TEST(FileOwner, OnlyWhatNoOtherAccountCanChangeIsTrusted) {
    const Row rows[] = {
        {"own file", Kind::file, 0644, false, false, true},
        {"own folder", Kind::folder, 0755, false, false, true},
        {"own, group-writable by the user's own group", Kind::folder, 0775, false, false, true},
        {"own, group-writable by another group", Kind::folder, 0775, false, true, false},
        {"own, readable by another group", Kind::file, 0644, false, true, true},
        {"own, writable by everyone", Kind::file, 0666, false, false, false},
        {"own folder, writable by everyone", Kind::folder, 0777, false, false, false},
        {"another account's file", Kind::file, 0644, true, false, false},
        {"another account's folder", Kind::folder, 0755, true, false, false},
        {"own link to an own file", Kind::link_to_own_file, 0644, false, false, true},
        {"another account's link to an own file", Kind::link_to_own_file, 0644, true, false, false},
        {"own link to another account's file", Kind::link_to_foreign_file, 0644, false, false, false},
    };
    const bool root = geteuid() == 0;
    std::string not_run;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool needs_root = row.foreign_owner || row.foreign_group || row.kind == Kind::link_to_foreign_file;
        if (needs_root && !root) {
            not_run += std::string(not_run.empty() ? "" : ", ") + row.name;
            continue;
        }
        testing_support::TempFolder folder("vl-file-owner-");
        const fs::path target = folder.path() / "target";
        const fs::path entry = row.kind == Kind::file || row.kind == Kind::folder ? target : folder.path() / "link";
        if (row.kind == Kind::folder) fs::create_directory(target);
        else std::ofstream(target) << "x";
        ASSERT_EQ(chmod(target.c_str(), row.mode), 0);
        if (row.kind == Kind::link_to_own_file || row.kind == Kind::link_to_foreign_file)
            fs::create_symlink(target, entry);
        if (row.kind == Kind::link_to_foreign_file) {
            ASSERT_EQ(chown(target.c_str(), kOtherUser, -1), 0);
        }
        if (row.foreign_owner) {
            ASSERT_EQ(lchown(entry.c_str(), kOtherUser, -1), 0);
        }
        if (row.foreign_group) {
            ASSERT_EQ(chown(target.c_str(), -1, kOtherGroup), 0);
        }
        // chown may clear mode bits; the row's mode is what is judged.
        ASSERT_EQ(chmod(target.c_str(), row.mode), 0);

        EXPECT_EQ(only_user_or_system_can_change(entry), row.trusted);
    }
    // A run without root checked only part of the table: it says so as a
    // skip (after the rows it did check), never as a pass.
    if (!not_run.empty()) GTEST_SKIP() << "rows that need root were not run: " << not_run;
}

TEST(FileOwner, WhatCannotBeReadIsNotTrusted) {
    testing_support::TempFolder folder("vl-file-owner-");
    EXPECT_FALSE(only_user_or_system_can_change(folder.path() / "missing"));
    fs::create_symlink(folder.path() / "missing", folder.path() / "dangling");
    EXPECT_FALSE(only_user_or_system_can_change(folder.path() / "dangling"));
}

}  // namespace
}  // namespace velmora::platform
