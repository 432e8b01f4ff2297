// Whether another account could change a searched server folder, judged
// from the real owners, groups, modes and access lists of every entry from
// the root down to the file, and the folder held while it is checked.
// Changing an owner needs root: the rows that plant another account's
// entry skip without it.
#include "platform/file_owner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// A fixed account and group that the test never switches to; the expected messages below name them
// as "uid 4242" and "group 4343". Giving an entry to either with chown or lchown needs root.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4343;

// A POSIX access ACL in the kernel's extended-attribute form: version 2,
// then (tag, permissions, id) entries.
struct AclEntry {
    // The three fields are written out little-endian, 8 bytes per entry, by set_acl.
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
// Tag values in the order the kernel expects entries to be sorted; acl_with keeps that order.
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;
// The id slot for entries that name no account: the owner, owning group, mask and others.
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// Builds the attribute bytes by hand rather than through a library. put writes the n low bytes of
// v, least significant first, so put(2, 4) gives 02 00 00 00, and a list of five entries becomes 4
// + 5 × 8 = 44 bytes.
void set_acl(const fs::path& entry, const std::vector<AclEntry>& entries) {
    std::string bytes;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    // Fails on a filesystem without access lists; errno is shown so that case can be told apart
    // from a malformed list.
    ASSERT_EQ(setxattr(entry.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0), 0)
        << "cannot set an access list on " << entry << ": " << std::strerror(errno);
}

// rwx for the owner, r-x for the group and others, plus `extra`.
std::vector<AclEntry> acl_with(std::vector<AclEntry> extra, std::uint16_t mask) {
    // Only kUser and kGroup entries of `extra` are used, each placed after its own base entry. The
    // mask caps every named entry: with mask 5, a user entry of 7 keeps only r-x.
    std::vector<AclEntry> all{{kUserObj, 7, kNoId}};
    for (const auto& e : extra)
        if (e.tag == kUser) all.push_back(e);
    all.push_back({kGroupObj, 5, kNoId});
    for (const auto& e : extra)
        if (e.tag == kGroup) all.push_back(e);
    all.push_back({kMask, mask, kNoId});
    all.push_back({kOther, 5, kNoId});
    return all;
}

// Each Tree is a fresh temporary folder holding start/Brellium/Tools/velmora/server.js, so one
// row's changes never reach the next.
struct Tree {
    testing_support::TempFolder folder{"vl-file-owner-"};
    fs::path start() const { return folder.path() / "start"; }
    fs::path entry(const std::string& relative) const {
        // An empty relative path names the start folder itself, which check() treats as an
        // ancestor of the searched folder.
        return relative.empty() ? start() : start() / relative;
    }
    Tree() {
        fs::create_directories(start() / "Brellium" / "Tools" / "velmora");
        std::ofstream(start() / "Brellium" / "Tools" / "velmora" / "server.js") << "// checked\n";
    }
    Result<HeldFolder> check() const {
        // The start folder, the folder below it and the file name are passed apart; the result
        // holds the checked folder open.
        return hold_if_only_user_or_system_can_change(start(), fs::path("Brellium") / "Tools" / "velmora", "server.js");
    }
};

struct Row {
    const char* name;
    std::string entry;  // relative to the start folder; "" is the start folder itself (an ancestor)
    bool needs_root;
    std::function<void(const fs::path&)> change;
    // When `why` is set, the failure message must contain the changed entry's full path, then a
    // space, then this text.
    const char* why;  // nullptr: trusted
};

TEST(FileOwner, OnlyWhatNoOtherAccountCanChangeIsTrusted) {
    // Each helper returns a change to apply later, capturing its arguments by value.
    auto mode = [](mode_t m) { return [m](const fs::path& p) { ASSERT_EQ(chmod(p.c_str(), m), 0); }; };
    // lchown changes the entry itself, so a link keeps its target's owner.
    auto owner = [](uid_t u) { return [u](const fs::path& p) { ASSERT_EQ(lchown(p.c_str(), u, -1), 0); }; };
    auto group = [](gid_t g, mode_t m) {
        return [g, m](const fs::path& p) {
            ASSERT_EQ(chown(p.c_str(), -1, g), 0);
            // The mode is set after the group, so the row controls both bits whatever chown did to
            // them.
            ASSERT_EQ(chmod(p.c_str(), m), 0);
        };
    };
    auto acl = [](std::vector<AclEntry> extra, std::uint16_t mask) {
        return [extra, mask](const fs::path& p) { set_acl(p, acl_with(extra, mask)); };
    };
    const std::string velmora = "Brellium/Tools/velmora";
    // A sticky, world-writable velmora folder is still refused, while a sticky start folder
    // passes: the sticky bit excuses only ancestors of the searched folder, as the row names say.
    const Row rows[] = {
        {"everything the user's own", "Brellium", false, [](const fs::path&) {}, nullptr},
        {"server.js of another account", velmora + "/server.js", true, owner(kOtherUser),
         "is owned by another account (uid 4242)"},
        {"Tools of another account", "Brellium/Tools", true, owner(kOtherUser), "is owned by another account"},
        {"velmora writable by everyone", velmora, false, mode(0777), "can be changed by every account"},
        {"velmora sticky and writable by everyone: not an ancestor", velmora, false, mode(01777),
         "can be changed by every account"},
        {"Tools writable by another group", "Brellium/Tools", true, group(kOtherGroup, 0775),
         "can be changed by the members of group 4343"},
        {"Tools readable by another group", "Brellium/Tools", true, group(kOtherGroup, 0755), nullptr},
        {"an access list entry lets another user write", velmora, false, acl({{kUser, 7, kOtherUser}}, 7),
         "can be changed by user 4242 (access list entry)"},
        {"an access list entry lets another group write", "Brellium", false, acl({{kGroup, 6, kOtherGroup}}, 7),
         "can be changed by group 4343 (access list entry)"},
        {"an access list entry lets another user read", velmora, false, acl({{kUser, 5, kOtherUser}}, 7),
         nullptr},
        {"the mask takes the write away", velmora, false, acl({{kUser, 7, kOtherUser}}, 5), nullptr},
        {"the start folder writable by everyone", "", false, mode(0777), "can be changed by every account"},
        {"the start folder sticky and writable by everyone", "", false, mode(01777), nullptr},
        {"the start folder of another account", "", true, owner(kOtherUser), "is owned by another account"},
        {"the start folder writable by another group", "", true, group(kOtherGroup, 0770),
         "can be changed by the members of group 4343"},
    };
    // Without root, rows that plant another account's entry are only listed in not_run.
    const bool root = geteuid() == 0;
    std::string not_run;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !root) {
            not_run += std::string(not_run.empty() ? "" : ", ") + row.name;
            continue;
        }
        Tree tree;
        // The change is applied before check(), on the same path the message is later searched
        // for.
        row.change(tree.entry(row.entry));
        auto held = tree.check();
        if (!row.why) {
            ASSERT_TRUE(held.ok()) << held.message();
            EXPECT_TRUE(held->folder.valid());
        } else {
            ASSERT_FALSE(held.ok());
            // The trailing space keeps a match on "…/Brellium" from passing when only
            // "…/Brellium/Tools" was named.
            EXPECT_NE(held.message().find(tree.entry(row.entry).string() + " "), std::string::npos) << held.message();
            EXPECT_NE(held.message().find(row.why), std::string::npos) << held.message();
        }
    }
    // A run without root checked only part of the table: it says so as a
    // skip (after the rows it did check), never as a pass.
    if (!not_run.empty()) GTEST_SKIP() << "rows that need root were not run: " << not_run;
}

// An ancestor above the start folder counts as well: here the temporary
// folder that holds the whole tree.
TEST(FileOwner, EveryAncestorUpToTheRootIsJudged) {
    Tree tree;
    ASSERT_TRUE(tree.check().ok());
    // The temporary folder holding the tree lies above the start folder but is still judged.
    ASSERT_EQ(chmod(tree.folder.path().c_str(), 0777), 0);
    auto open_above = tree.check();
    ASSERT_FALSE(open_above.ok());
    EXPECT_NE(open_above.message().find(tree.folder.path().string() + " can be changed by every account"),
              std::string::npos)
        << open_above.message();
    // Sticky and world-writable, like a shared temporary folder, it is accepted again.
    ASSERT_EQ(chmod(tree.folder.path().c_str(), 01777), 0);
    EXPECT_TRUE(tree.check().ok());
}

TEST(FileOwner, LinksAreJudgedByTheirOwnerAndTarget) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another account's link needs root";
    // One pass plants another account's link to an own file, the other an own link to another
    // account's file; the messages differ.
    for (bool foreign_link : {true, false}) {
        SCOPED_TRACE(foreign_link ? "another account's link to an own file" : "an own link to another account's file");
        Tree tree;
        const fs::path server = tree.entry("Brellium/Tools/velmora/server.js");
        const fs::path target = tree.folder.path() / "elsewhere.js";
        // The target sits outside the searched tree, in the temporary folder.
        std::ofstream(target) << "";
        fs::remove(server);
        fs::create_symlink(target, server);
        // lchown changes the link's owner; chown follows the link and changes the target's.
        if (foreign_link) ASSERT_EQ(lchown(server.c_str(), kOtherUser, -1), 0);
        else ASSERT_EQ(chown(target.c_str(), kOtherUser, -1), 0);
        auto held = tree.check();
        ASSERT_FALSE(held.ok());
        EXPECT_NE(held.message().find(foreign_link ? "is a link owned by another account" : "is owned by another account"),
                  std::string::npos)
            << held.message();
    }
}

TEST(FileOwner, WhatCannotBeReadIsNotTrusted) {
    Tree tree;
    // With no server.js, the check fails with "cannot be read" rather than passing.
    fs::remove(tree.entry("Brellium/Tools/velmora/server.js"));
    auto missing = tree.check();
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find("cannot be read"), std::string::npos) << missing.message();
    // A link to a path that does not exist fails too.
    fs::create_symlink(tree.folder.path() / "missing", tree.entry("Brellium/Tools/velmora/server.js"));
    EXPECT_FALSE(tree.check().ok());
}

// The hold is the folder that was checked: renamed away afterwards, it is
// still what the descriptor names.
TEST(FileOwner, TheHeldFolderIsTheOneChecked) {
    Tree tree;
    auto held = tree.check();
    ASSERT_TRUE(held.ok()) << held.message();
    const fs::path velmora = tree.entry("Brellium/Tools/velmora");
    // After the rename, a new, empty folder takes the old path; its inode differs from the one
    // held.
    fs::rename(velmora, tree.folder.path() / "moved");
    fs::create_directories(velmora);
    struct stat kept {}, moved {};
    // The descriptor still names the renamed folder, so its inode matches the one at "moved".
    ASSERT_EQ(fstat(static_cast<int>(held->folder.native()), &kept), 0);
    ASSERT_EQ(stat((tree.folder.path() / "moved").c_str(), &moved), 0);
    EXPECT_EQ(kept.st_ino, moved.st_ino);
}

}  // namespace
}  // namespace velmora::platform
