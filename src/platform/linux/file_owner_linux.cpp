#include "platform/file_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/path_text.h"

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {

bool owned_by_user_or_root(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

// The user's own group: the primary group, named like the user and listing
// no members. A shared primary group ("users") lets its other members in.
bool is_private_group(gid_t gid) {
    if (gid != getegid()) return false;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* pw_found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &pw_found) != 0 || !pw_found) return false;
    if (pw.pw_gid != gid) return false;
    const std::string user = pw.pw_name;
    std::vector<char> group_buffer(65536);
    group gr{};
    group* gr_found = nullptr;
    if (getgrgid_r(gid, &gr, group_buffer.data(), group_buffer.size(), &gr_found) != 0 || !gr_found) return false;
    if (user != gr.gr_name) return false;
    return !gr.gr_mem || !gr.gr_mem[0];
}

// The POSIX access ACL as the kernel stores it (the extended attribute
// "system.posix_acl_access"): a 4-byte version 2 header, then entries of
// tag (2 bytes), permissions (2 bytes) and id (4 bytes), little-endian.
constexpr std::uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                        kAclMask = 0x10;
constexpr std::uint16_t kAclWrite = 0x02;

struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};

std::uint32_t little_endian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// nullopt: no ACL beyond the mode bits; an empty vector when it cannot be
// read as one (counted against).
std::optional<std::vector<AclEntry>> access_acl(const fs::path& entry, bool& unreadable) {
    unreadable = false;
    unsigned char buffer[4096];
    const ssize_t n = getxattr(entry.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    if (n < 0) {
        if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
        unreadable = true;
        return std::nullopt;
    }
    if (n < 4 || (n - 4) % 8 != 0 || little_endian(buffer, 4) != 2) {
        unreadable = true;
        return std::nullopt;
    }
    std::vector<AclEntry> entries;
    for (ssize_t at = 4; at < n; at += 8)
        entries.push_back({static_cast<std::uint16_t>(little_endian(buffer + at, 2)),
                           static_cast<std::uint16_t>(little_endian(buffer + at + 2, 2)),
                           little_endian(buffer + at + 4, 4)});
    return entries;
}

std::string shown(const fs::path& entry) { return native_text_for_display(entry.native()); }

// Why another account could change `entry`, or nullopt when none can.
// `ancestor`: a folder above the candidate, where a sticky folder that
// others may write is fine (they cannot rename or remove what is not
// theirs in it).
std::optional<std::string> who_else_can_change(const fs::path& entry, bool ancestor) {
    struct stat link {};
    if (lstat(entry.c_str(), &link) != 0) return shown(entry) + " cannot be read: " + std::strerror(errno);
    // A link's own mode means nothing, but whoever owns it can point it
    // elsewhere.
    if (S_ISLNK(link.st_mode) && !owned_by_user_or_root(link))
        return shown(entry) + " is a link owned by another account (uid " + std::to_string(link.st_uid) + ")";
    struct stat st {};
    if (stat(entry.c_str(), &st) != 0) return shown(entry) + " cannot be read: " + std::strerror(errno);
    if (!owned_by_user_or_root(st))
        return shown(entry) + " is owned by another account (uid " + std::to_string(st.st_uid) + ")";
    if (ancestor && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return std::nullopt;
    if (st.st_mode & S_IWOTH) return shown(entry) + " can be changed by every account";

    bool unreadable = false;
    const auto acl = access_acl(entry, unreadable);
    if (unreadable) return shown(entry) + " has an access list that cannot be read";
    bool group_write = (st.st_mode & S_IWGRP) != 0;
    if (acl) {
        // With an ACL the group bits show the mask; the owning group's own
        // entry and every named entry are limited by it.
        std::uint16_t mask = 0x7;
        for (const auto& e : *acl)
            if (e.tag == kAclMask) mask = e.perm;
        group_write = false;
        for (const auto& e : *acl) {
            const bool writes = (e.perm & mask & kAclWrite) != 0;
            if (e.tag == kAclGroupObj) group_write = writes;
            if (e.tag == kAclUser && writes && e.id != geteuid())
                return shown(entry) + " can be changed by user " + std::to_string(e.id) + " (access list entry)";
            if (e.tag == kAclGroup && writes)
                return shown(entry) + " can be changed by group " + std::to_string(e.id) + " (access list entry)";
        }
    }
    // Group write is another account's write unless the group is the
    // user's private one.
    if (group_write && !is_private_group(st.st_gid))
        return shown(entry) + " can be changed by the members of group " + std::to_string(st.st_gid);
    return std::nullopt;
}

}  // namespace

Result<HeldFolder> hold_if_only_user_or_system_can_change(const fs::path& start, const fs::path& below,
                                                          const fs::path& file) {
    const fs::path folder = start / below;
    // Held first: whatever is checked below must turn out to be this folder.
    HeldFolder held;
    held.folder = OsFile(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!held.folder.valid()) return fail(shown(folder) + " cannot be opened: " + std::strerror(errno));

    // `start` and its ancestors up to the root.
    fs::path ancestor = start;
    for (int depth = 0; depth < 4096; ++depth) {
        if (auto why = who_else_can_change(ancestor, true)) return fail(*why);
        fs::path parent = ancestor.parent_path();
        if (parent.empty() || parent == ancestor) break;
        ancestor = std::move(parent);
    }
    // Each step from there down to the file.
    fs::path step = start;
    for (const auto& name : below / file) {
        step /= name;
        if (auto why = who_else_can_change(step, false)) return fail(*why);
    }
    struct stat now {}, kept {};
    if (stat(folder.c_str(), &now) != 0 || fstat(static_cast<int>(held.folder.native()), &kept) != 0 ||
        now.st_dev != kept.st_dev || now.st_ino != kept.st_ino)
        return fail(shown(folder) + " was replaced while it was checked");
    return held;
}

}  // namespace velmora::platform
