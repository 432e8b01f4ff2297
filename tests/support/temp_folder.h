// A fresh private folder for one test, removed with everything in it at the
// end of the test.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace velmora::testing_support {

class TempFolder {
public:
    // The folder is named <prefix><random number> in the system's temporary
    // folder and is accessible to its owner only.
    explicit TempFolder(const std::string& prefix = "vl-test-") {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace velmora::testing_support
