/*
 * Copies the caller's package into a fresh mkdtemp folder under parent. The source is opened
 * without following a final link and without blocking, and fstat confirms a regular file within
 * max_bytes. Only then is blocking restored, and at most the size fstat reported is copied. Fd
 * closes each descriptor on every return path, while close_now lets a failed close of the output
 * count as a write error. Any failure after the folder exists removes the file and the folder and
 * resets copy, so the caller gets either a complete copy or an empty PrivateCopy.
 */
#include "install_helper/private_package_copy.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/install_helper_contract.h"

namespace velmora::install_helper {
namespace {

std::string error_text(const std::string& what, int code) { return what + ": " + std::strerror(code); }

// Owns one descriptor and cannot be copied, so it is closed exactly once; -1 means there is
// nothing to close.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports it: a write can fail only at the close.
    int close_now() {
        const int r = close(fd_);
        // Marking the descriptor closed keeps the destructor from closing it a second time.
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

ssize_t read_some(int fd, char* buf, std::size_t size) {
    ssize_t n;
    // Retries reads cut short by a signal; 0 means end of file, and a negative result leaves errno
    // set.
    do n = read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

bool write_all(int fd, const char* data, std::size_t size) {
    // Loops over partial writes, retrying on EINTR; a zero-byte write or any other error returns
    // false with errno from that write.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int copy_package_privately(const std::string& source, const std::string& parent, std::uint64_t max_bytes,
                           PrivateCopy& copy, std::string& error) {
    // Resetting first means every early return leaves copy empty, so remove_private_copy on it
    // does nothing.
    copy = {};
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
    // below like anything else that is not a regular file.
    Fd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) {
        // With O_NOFOLLOW, ELOOP means the last path component is a symbolic link.
        error = errno == ELOOP ? source + " is a symbolic link" : error_text("cannot open " + source, errno);
        return kExitCannotReadPackage;
    }
    struct stat st {};
    if (fstat(in.get(), &st) != 0) {
        error = error_text("cannot inspect " + source, errno);
        return kExitCannotReadPackage;
    }
    if (!S_ISREG(st.st_mode)) {
        error = source + " is not a regular file";
        return kExitCannotReadPackage;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        error = source + " is larger than an update package can be (" + std::to_string(max_bytes) + " bytes)";
        return kExitCannotReadPackage;
    }
    // Blocking is restored only once the file is known to be regular, so the reads below wait
    // normally.
    const int flags = fcntl(in.get(), F_GETFL);
    if (flags < 0 || fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = error_text("cannot read " + source, errno);
        return kExitCannotReadPackage;
    }

    std::string folder_template = parent + "/velmora-install-update-XXXXXX";
    std::vector<char> name(folder_template.begin(), folder_template.end());
    name.push_back('\0');
    // mkdtemp rewrites the XXXXXX in place and needs a writable NUL-terminated buffer, hence the
    // vector.
    if (!mkdtemp(name.data())) {
        error = error_text("cannot create a private folder in " + parent, errno);
        return kExitCannotCopy;
    }
    copy.folder = name.data();
    copy.file = copy.folder + "/update.deb";

    int result = 0;
    {
        // O_EXCL in a folder just created guarantees a new file; 0600 under main's umask 077.
        Fd out(open(copy.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            error = error_text("cannot create " + copy.file, errno);
            result = kExitCannotCopy;
        }
        // As large as the file was when opened: a file that keeps growing
        // cannot fill the disk; one that changed fails the signature check.
        auto left = static_cast<std::size_t>(st.st_size);
        char buf[65536];
        // Each read asks for at most 65536 bytes: a 100000-byte file is read as 65536 then 34464.
        while (result == 0 && left > 0) {
            const ssize_t n = read_some(in.get(), buf, left < sizeof buf ? left : sizeof buf);
            if (n < 0) {
                error = error_text("cannot read " + source, errno);
                result = kExitCannotReadPackage;
            } else if (n == 0) {
                // A file that shrank since fstat ends the copy early with result 0; the shorter
                // copy is what verification then sees.
                break;
            } else if (!write_all(out.get(), buf, static_cast<std::size_t>(n))) {
                error = error_text("cannot write " + copy.file, errno);
                result = kExitCannotCopy;
            } else {
                left -= static_cast<std::size_t>(n);
            }
        }
        // The output's close is checked only when everything before it succeeded, since a write
        // error may surface only there.
        if (result == 0 && out.close_now() != 0) {
            error = error_text("cannot write " + copy.file, errno);
            result = kExitCannotCopy;
        }
    }
    // Failures before mkdtemp returned directly; any failure from here on has a folder to remove.
    if (result != 0) {
        remove_private_copy(copy);
        copy = {};
    }
    return result;
}

void remove_private_copy(const PrivateCopy& copy) {
    // The file goes first because rmdir fails on a folder that still holds it; empty paths are
    // skipped.
    if (!copy.file.empty()) unlink(copy.file.c_str());
    if (!copy.folder.empty()) rmdir(copy.folder.c_str());
}

}  // namespace velmora::install_helper
