/*
 * Wraps POSIX file calls for the platform layer, turning each errno into a failure text built by
 * system_error_text. OsFile owns one descriptor and closes it when destroyed or move-assigned, so
 * an early return after an open does not leak it. New files and folders are created owner-only
 * (0600, 0700), and existing ones with group or other bits are narrowed to the owner. replace_file
 * writes a pid-named temporary, syncs it and renames it over the target, while remove_folder_tree
 * walks a tree depth first without following links.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmora::platform {

// For example, ENOENT gives strerror's text followed by " (os error 2)".
std::string system_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// A self-move is skipped; otherwise the held descriptor is closed before other's is taken, so it
// cannot leak.
OsFile& OsFile::operator=(OsFile&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(static_cast<int>(native_));
        native_ = other.release();
    }
    return *this;
}

OsFile::~OsFile() {
    if (valid()) ::close(static_cast<int>(native_));
}

// O_APPEND puts every write at the end even with other writers; O_CREAT with 0600 makes a new file
// owner-only.
Result<OsFile> open_for_append(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(system_error_text(errno));
    OsFile owned(fd);
    // A file left by an earlier version, made before files were private.
    struct stat facts {};
    // Only a regular file owned by this user with group or other bits set is narrowed, so 0644
    // becomes 0600. A failed fstat or fchmod still returns the open file.
    if (::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == ::geteuid() && (facts.st_mode & 077) != 0)
        (void)::fchmod(fd, facts.st_mode & 0700);
    return Result<OsFile>(std::move(owned));
}

Result<OsFile> duplicate_file(const OsFile& file) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor with close-on-exec already set, so no exec
    // in between can inherit it.
    int fd = ::fcntl(static_cast<int>(file.native()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(system_error_text(errno));
    return OsFile(fd);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error_code form reports failure here instead of throwing; a folder that already exists
    // is not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(system_error_text(ec.value()));
    return {};
}

Result<void> prepare_data_folder(const std::filesystem::path& folder) {
    // Parents get default modes; only the last folder is made private.
    if (folder.has_parent_path()) {
        if (auto parents = create_folders(folder.parent_path()); !parents) return parents;
    }
    // The mode is the folder's from its creation; the umask can only narrow it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
    // O_NOFOLLOW makes a symlink in the folder's place fail the open, and the checks below act on
    // that same descriptor.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    OsFile owned(fd);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) return fail(system_error_text(errno));
    // A folder owned by another account is refused rather than changed.
    if (facts.st_uid != ::geteuid()) return fail("the folder belongs to another account");
    // Made by an earlier version (0755), or by hand.
    if ((facts.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return fail(system_error_text(errno));
    return {};
}

// Returns nullopt when stat fails, for example on a missing file; otherwise the modification time
// to the nanosecond, truncated to system_clock's tick.
std::optional<std::chrono::system_clock::time_point> file_write_time(const std::filesystem::path& file) {
    struct stat facts {};
    if (::stat(file.c_str(), &facts) != 0) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(facts.st_mtim.tv_sec) +
                                                                          nanoseconds(facts.st_mtim.tv_nsec)));
}

Result<bool> create_private_folder(const std::filesystem::path& folder) {
    // The mode is the folder's from its creation; the umask can only narrow it.
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    // False means the name was already taken, possibly by a file or link whose mode is not
    // checked.
    if (errno == EEXIST) return false;
    return fail(system_error_text(errno));
}

Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes) {
    // O_EXCL fails if the name exists, so no existing file is ever overwritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(system_error_text(errno));
    OsFile owned(fd);
    // A write may take fewer bytes than asked; the loop retries EINTR and advances by the count
    // written until none remain.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closing directly lets a close error, such as a delayed write failure, be returned.
    if (::close(static_cast<int>(owned.release())) != 0) return fail(system_error_text(errno));
    return {};
}

Result<void> replace_file(const std::filesystem::path& file, std::string_view bytes) {
    // Named after the process: two programs never share a temporary, and one
    // left by a crash of an earlier run with this pid is ours to drop.
    std::filesystem::path temporary = file;
    // For example, data.json in pid 4242 is written as data.json.tmp-4242 in the same folder, so
    // the rename stays within one filesystem.
    temporary += ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(system_error_text(errno));
    OsFile owned(fd);
    // Closes the temporary by assigning an empty OsFile, then unlinks it; the target is left as it
    // was.
    auto give_up = [&](int error) {
        owned = OsFile();
        ::unlink(temporary.c_str());
        return fail(system_error_text(error));
    };
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // On the disk before the name points at it.
    if (::fsync(fd) != 0) return give_up(errno);
    if (::close(static_cast<int>(owned.release())) != 0) return give_up(errno);
    // rename swaps the name at once: readers see the old contents or the new ones, never part of
    // them.
    if (::rename(temporary.c_str(), file.c_str()) != 0) return give_up(errno);
    return {};
}

namespace {

Result<void> removal_failure(const std::filesystem::path& path, int error) {
    return fail("could not remove " + path.string() + ": " + system_error_text(error));
}

// A missing entry at any step counts as removed, so something else deleting the same tree does not
// cause a failure.
Result<void> remove_entry(const std::filesystem::path& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) return errno == ENOENT ? Result<void>{} : removal_failure(path, errno);
    // A link is removed as a link: what it points at stays.
    if (!S_ISDIR(facts.st_mode)) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
        return removal_failure(path, errno);
    }
    DIR* listing = ::opendir(path.c_str());
    if (!listing) {
        if (errno == ENOENT) return {};
        return removal_failure(path, errno);
    }
    Result<void> removed;
    // Stops at the first child that fails; the listing is still closed and that failure returned
    // with the folder kept.
    while (removed) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        // Recursing into these would climb back into the folder itself or its parent.
        if (name == "." || name == "..") continue;
        removed = remove_entry(path / name);
    }
    ::closedir(listing);
    if (!removed) return removed;
    // rmdir succeeds here because every child has just been removed.
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
    return removal_failure(path, errno);
}

}  // namespace

// A missing folder counts as success.
Result<void> remove_folder_tree(const std::filesystem::path& folder) { return remove_entry(folder); }

}  // namespace velmora::platform
