#include "updates/installer_command.h"

#include "common/text_join.h"

namespace velmora::updates {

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

std::string escape_for_windows_installer(std::string_view arg) {
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
    std::string text;
    for (char c : arg) {
        if (c == '"') text += "\"\"\"\"";
        else text += c;
    }
    const std::size_t eq = text.find('=');
    if (text.front() == '-' && eq != std::string::npos)
        return text.substr(0, eq + 1) + "\"\"" + text.substr(eq + 1) + "\"\"";
    return "\"\"" + text + "\"\"";
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
    if (system_root) return *system_root + "\\System32\\msiexec.exe";
    return "msiexec.exe";
}

InstallerCommand build_installer_command(InstallerKind kind, const std::string& installer_path,
                                         const InstallerSettings& settings,
                                         const std::vector<std::string>& program_args,
                                         const std::optional<std::string>& system_root) {
    const InstallMode mode = settings.install_mode;
    std::vector<std::string> items;
    if (kind == InstallerKind::Executable) {
        if (mode == InstallMode::Quiet) items.emplace_back("/S");
        if (mode == InstallMode::Passive) items.emplace_back("/P");
        items.emplace_back("/UPDATE");
        if (mode != InstallMode::BasicUi) items.emplace_back("/R");
        items.emplace_back("/ARGS");
        for (const auto& arg : program_args) items.push_back(quote_for_executable_installer(arg));
        for (const auto& arg : settings.installer_args) items.push_back(arg);
        return {installer_path, join_text(items, " ")};
    }

    items.emplace_back("/i");
    items.push_back(installer_path);
    switch (mode) {
        case InstallMode::BasicUi: items.emplace_back("/qb+"); break;
        case InstallMode::Quiet: items.emplace_back("/quiet"); break;
        case InstallMode::Passive: items.emplace_back("/passive"); break;
    }
    items.emplace_back("/promptrestart");
    for (const auto& arg : settings.installer_args) items.push_back(arg);
    items.emplace_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    for (const auto& arg : program_args) escaped.push_back(escape_for_windows_installer(arg));
    items.push_back("LAUNCHAPPARGS=\"" + join_text(escaped, " ") + "\"");
    return {msiexec_path(system_root), join_text(items, " ")};
}

}  // namespace velmora::updates
