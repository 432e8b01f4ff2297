/*
 * Turns a verified package into an installer file inside a fresh temporary update folder. A raw
 * installer is written there under a name built from the app name, version and kind. A ZIP archive
 * is extracted there instead, and its first top-level .exe or .msi file is chosen. An
 * UpdateFolderRemoval guard deletes the folder on every failure path and is released only once an
 * installer is in place.
 */
#include "updates/installer_preparation.h"

#include "updates/package_kind.h"
#include "common/path_text.h"
#include "platform/files.h"
#include "updates/update_folder.h"
#include "updates/zip_extraction.h"

namespace velmora::updates {
namespace fs = std::filesystem;

Result<PreparedInstaller> find_extracted_installer(const fs::path& folder) {
    std::error_code ec;
    // A listing error ends the loop through ec and is reported after it, rather than thrown.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path extension = it->path().extension();
        InstallerKind kind;
        // The comparison is case-sensitive, so "SETUP.EXE" is skipped.
        if (extension == path_from_utf8(".exe")) kind = InstallerKind::Executable;
        else if (extension == path_from_utf8(".msi")) kind = InstallerKind::WindowsInstaller;
        else continue;
        // A folder that happens to be named like an installer cannot be run.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        return PreparedInstaller{folder, it->path(), kind};
    }
    if (ec) return fail("cannot list the update folder: " + ec.message());
    return fail("the archive holds no installer (.exe or .msi) at its top level");
}

Result<PreparedInstaller> prepare_installer(std::string_view package, const fs::path& temp_root,
                                            std::string_view app_name, std::string_view version) {
    const PackageKind kind = detect_package_kind(package);
    if (kind == PackageKind::Invalid) return fail("invalid package format");

    auto folder = create_update_folder(temp_root, app_name, version);
    if (!folder) return folder.error();
    // Until it is released, this guard removes the folder on any early return, including a failed
    // extraction or write.
    UpdateFolderRemoval removal(*folder);

    // A placeholder; both branches below overwrite it before it is read.
    Result<PreparedInstaller> prepared = fail("unreachable");
    if (kind == PackageKind::Zip) {
        if (auto extracted = extract_zip(package, *folder); !extracted) return extracted.error();
        prepared = find_extracted_installer(*folder);
    } else {
        const InstallerKind installer_kind = kind == PackageKind::Executable       ? InstallerKind::Executable
                                             : kind == PackageKind::DebianPackage ? InstallerKind::DebianPackage
                                                                                  : InstallerKind::WindowsInstaller;
        const fs::path file = *folder / path_from_utf8(installer_file_name(app_name, version, installer_kind));
        if (auto written = platform::write_new_file(file, package); !written)
            return fail("cannot write " + path_to_utf8(file) + ": " + written.message());
        prepared = PreparedInstaller{*folder, file, installer_kind};
    }
    // Released only on success, so a ZIP archive without an installer still leaves no folder
    // behind.
    if (prepared) removal.release();
    return prepared;
}

}  // namespace velmora::updates
