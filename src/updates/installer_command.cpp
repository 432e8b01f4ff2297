#include "updates/installer_command.h"

#include <algorithm>

#include "common/text_join.h"

namespace velmora::updates {
namespace {

// UTF-16 units of UTF-8 text: one per sequence, two for four-byte ones.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

}  // namespace

std::string quote_for_executable_installer(std::string_view arg) {
    const bool enclose = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (enclose) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, then the quote escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled only when a closing quote follows.
    out.append(enclose ? backslashes * 2 : backslashes, '\\');
    if (enclose) out += '"';
    return out;
}

std::string quote_for_windows_installer_property(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += "\"\"";
        else out += c;
    }
    return out + "\"";
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
    if (system_root) return *system_root + "\\System32\\msiexec.exe";
    return "msiexec.exe";
}

InstallerCommand build_installer_command(InstallerKind kind, const std::string& installer_path,
                                         const InstallerSettings& settings,
                                         const std::vector<std::string>& program_args,
                                         const std::optional<std::string>& system_root,
                                         const std::optional<std::string>& working_folder) {
    const InstallMode mode = settings.install_mode;
    std::vector<std::string> items;
    if (kind == InstallerKind::Executable) {
        if (mode == InstallMode::Quiet) items.emplace_back("/S");
        if (mode == InstallMode::Passive) items.emplace_back("/P");
        items.emplace_back("/UPDATE");
        if (mode != InstallMode::BasicUi) items.emplace_back("/R");
        // The installer reads a quoted switch up to the closing quote; a
        // Windows path holds no quote.
        if (working_folder && !working_folder->empty()) items.push_back("\"/CWD=" + *working_folder + "\"");
        items.emplace_back("/ARGS");
        for (const auto& arg : program_args) items.push_back(quote_for_executable_installer(arg));
        for (const auto& arg : settings.installer_args) items.push_back(arg);
        return {installer_path, join_text(items, " ")};
    }

    items.emplace_back("/i");
    // A Windows path holds no quote; it may hold spaces (the user's folder).
    items.push_back("\"" + installer_path + "\"");
    switch (mode) {
        case InstallMode::BasicUi: items.emplace_back("/qb+"); break;
        case InstallMode::Quiet: items.emplace_back("/quiet"); break;
        case InstallMode::Passive: items.emplace_back("/passive"); break;
    }
    items.emplace_back("/promptrestart");
    for (const auto& arg : settings.installer_args) items.push_back(arg);
    items.emplace_back("AUTOLAUNCHAPP=True");
    if (working_folder && !working_folder->empty())
        items.push_back("LAUNCHAPPDIR=" + quote_for_windows_installer_property(*working_folder));
    // The package starts the program with this value as the rest of its
    // command line: the arguments quoted as for any command line, then the
    // whole as a property value.
    std::vector<std::string> quoted;
    for (const auto& arg : program_args) quoted.push_back(quote_for_executable_installer(arg));
    items.push_back("LAUNCHAPPARGS=" + quote_for_windows_installer_property(join_text(quoted, " ")));
    return {msiexec_path(system_root), join_text(items, " ")};
}

bool fits_executable_installer(const InstallerCommand& command, const std::filesystem::path& program) {
    // Both lines are `"<file>" <parameters>`; the restart line's parameters
    // are part of the installer's, so these bound it. (A path's native length
    // is its UTF-16 length on Windows, and no less elsewhere.)
    const std::size_t longest_file = std::max(utf16_units(command.file), program.native().size());
    return 3 + longest_file + utf16_units(command.parameters) < kExecutableInstallerLineLimit;
}

}  // namespace velmora::updates
