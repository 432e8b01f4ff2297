// The temporary update folder and the installer file name inside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "updates/installer_command.h"

namespace velmora::updates {

// name "-" version "-updater-" suffix, e.g. Velmora-1.3.0-updater-a8Xk2Q.
std::string update_folder_name(std::string_view app_name, std::string_view version, std::string_view suffix);

// name "-" version "-installer" and ".exe", ".msi" or ".deb"; nothing random in it.
std::string installer_file_name(std::string_view app_name, std::string_view version, InstallerKind kind);

// Six characters from [A-Za-z0-9], drawn from the system's secure random source.
Result<std::string> random_folder_suffix();

// Creates a new, empty folder for this update inside `temp_root`, private
// to the user from its creation; a name that is already taken (by a folder,
// a file or a link) is never reused.
Result<std::filesystem::path> create_update_folder(const std::filesystem::path& temp_root,
                                                   std::string_view app_name, std::string_view version);

// Removes the folder and everything in it unless released; keeps a failed
// installation from leaving files behind.
class UpdateFolderRemoval {
public:
    explicit UpdateFolderRemoval(std::filesystem::path folder) : folder_(std::move(folder)) {}
    UpdateFolderRemoval(const UpdateFolderRemoval&) = delete;
    UpdateFolderRemoval& operator=(const UpdateFolderRemoval&) = delete;
    ~UpdateFolderRemoval() { remove_now(); }
    void release() { folder_.clear(); }
    // Removes the folder at once (errors ignored); later calls do nothing.
    void remove_now();

private:
    std::filesystem::path folder_;
};

}  // namespace velmora::updates
