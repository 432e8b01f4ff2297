#include "updates/update_folder.h"

#include <sodium.h>

#include "common/path_text.h"
#include "platform/files.h"
#include "updates/sodium_ready.h"

namespace velmora::updates {

std::string update_folder_name(std::string_view app_name, std::string_view version, std::string_view suffix) {
    std::string name(app_name);
    name += '-';
    name += version;
    name += "-updater-";
    name += suffix;
    return name;
}

std::string installer_file_name(std::string_view app_name, std::string_view version, InstallerKind kind) {
    std::string name(app_name);
    name += '-';
    name += version;
    name += "-installer";
    switch (kind) {
        case InstallerKind::Executable: name += ".exe"; break;
        case InstallerKind::WindowsInstaller: name += ".msi"; break;
        // apt-get takes an argument as a package file only when it ends so.
        case InstallerKind::DebianPackage: name += ".deb"; break;
    }
    return name;
}

Result<std::string> random_folder_suffix() {
    if (auto ready = ensure_sodium_ready(); !ready) return ready.error();
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    return suffix;
}

Result<std::filesystem::path> create_update_folder(const std::filesystem::path& temp_root,
                                                   std::string_view app_name, std::string_view version) {
    // A clash with an existing name is only likely when someone plants
    // folders; a few fresh draws get past it. The folder is private from
    // its creation, so nobody else can add or swap a file in it meanwhile.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto suffix = random_folder_suffix();
        if (!suffix) return suffix.error();
        const auto folder = temp_root / path_from_utf8(update_folder_name(app_name, version, *suffix));
        auto created = platform::create_private_folder(folder);
        if (!created) return fail("could not create the update folder " + path_to_utf8(folder) + ": " + created.message());
        if (*created) return folder;
    }
    return fail("could not find a free name for the update folder in " + path_to_utf8(temp_root));
}

void UpdateFolderRemoval::remove_now() {
    if (folder_.empty()) return;
    (void)platform::remove_folder_tree(folder_);
    folder_.clear();
}

}  // namespace velmora::updates
