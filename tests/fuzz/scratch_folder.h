// Where fuzz targets that touch files keep them: a per-process folder in
// memory-backed /dev/shm when there is one (tens of thousands of runs a
// minute), else in the temporary folder. Removed when the fuzzer exits.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace velmora::fuzz {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& stem) {
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
        path_ = base / (stem + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace velmora::fuzz
