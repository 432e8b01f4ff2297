#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmora::platform {

std::string system_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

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

Result<OsFile> open_for_append(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(system_error_text(errno));
    return OsFile(fd);
}

Result<OsFile> duplicate_file(const OsFile& file) {
    int fd = ::fcntl(static_cast<int>(file.native()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(system_error_text(errno));
    return OsFile(fd);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(system_error_text(ec.value()));
    return {};
}

std::optional<std::chrono::system_clock::time_point> file_write_time(const std::filesystem::path& file) {
    struct stat facts {};
    if (::stat(file.c_str(), &facts) != 0) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(facts.st_mtim.tv_sec) +
                                                                          nanoseconds(facts.st_mtim.tv_nsec)));
}

}  // namespace velmora::platform
