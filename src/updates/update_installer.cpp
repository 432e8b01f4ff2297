#include "updates/update_installer.h"

#include <optional>

#include "platform/installer_launch.h"
#include "platform/paths.h"
#include "updates/installer_command.h"
#include "updates/installer_preparation.h"
#include "updates/package_kind.h"
#include "updates/package_verification.h"
#include "common/path_text.h"
#include "updates/shell_execute_error.h"
#include "updates/update_folder.h"

namespace velmora::updates {

Result<void> install_update(const UpdateRecord& record, std::string_view package, const InstallContext& context) {
    if (auto verified = verify_package(package, record); !verified) return verified;
    // Refused while the program still runs as it was: past the clean-up
    // below its windows are hidden and its single-instance lock is gone.
    const PackageKind kind = detect_package_kind(package);
    if (kind == PackageKind::Invalid) return fail("invalid package format");
    if (!installs_on_this_platform(kind)) return fail("the package is of a kind this platform cannot install");

    const auto temp_root = platform::temp_folder();
    const std::string version = record.version.to_string();
    auto prepared = prepare_installer(package, temp_root, context.app_name, version);
    if (!prepared) return prepared.error();
    UpdateFolderRemoval removal(prepared->folder);

    std::optional<InstallerCommand> command;
    if (prepared->kind != InstallerKind::DebianPackage) {
        const auto installer_path = path_to_utf8(prepared->installer.make_preferred());
        // The new program starts where this one runs: a server found
        // through the current folder is found again.
        std::optional<std::string> working_folder;
        // (A folder whose name is not Unicode text cannot be handed on.)
        if (auto folder = platform::current_folder(); folder && is_unicode_native_text(folder->native()))
            working_folder = path_to_utf8(*folder);
        command = build_installer_command(prepared->kind, installer_path, record.settings.windows, context.program_args,
                                          platform::system_root(), working_folder);
        // Checked while the program still runs: it then restarts as it was.
        if (prepared->kind == InstallerKind::Executable) {
            const auto program = platform::executable_path();
            if (!fits_executable_installer(*command, program ? *program : std::filesystem::path()))
                return fail("the program's arguments are too long for the installer to restart it with them");
        }
    }

    if (context.pre_exit_cleanup) context.pre_exit_cleanup();

    if (prepared->kind == InstallerKind::DebianPackage) {
        // The package manager installs in place and returns; the folder is
        // not needed afterwards, whatever the outcome.
        // The installing side verifies the release signature again over
        // its own copy: the file sits in the user's folder, where any
        // process of the user could replace it until root reads it. It
        // applies its own build's downgrade rule, the same as this one's.
        auto installed = platform::install_system_package(prepared->installer, record.signature);
        removal.remove_now();
        if (!installed) return installed;
        // What the Windows installers do after /R: the new program starts
        // with the same arguments. The update is in, so a start that fails
        // (hardly possible for a file just installed) still ends this one.
        (void)platform::start_installed_program(context.program_args);
        platform::exit_for_installer();
    }

    const auto failure_text = [](std::intptr_t code) {
        return shell_execute_failure_text(code, platform::os_error_text);
    };
    if (auto started = platform::start_installer(command->file, command->parameters, failure_text); !started)
        return started;
    // The installer reads its file from the folder, so it stays.
    removal.release();
    platform::exit_for_installer();
}

}  // namespace velmora::updates
