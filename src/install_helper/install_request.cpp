#include "install_helper/install_request.h"

#include "install_helper/install_helper_contract.h"

namespace velmora::install_helper {

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<InstallRequest> parse_install_request(const std::vector<std::string>& args, std::string& error) {
    InstallRequest request;
    std::size_t at = 0;
    if (!args.empty() && args[0] == kAllowDowngradesOption) {
        request.allow_downgrades = true;
        at = 1;
    }
    if (args.size() - at != 2) {
        error = "usage: velmora-install-update [--allow-downgrades] <package.deb> <sha256>";
        return std::nullopt;
    }
    request.package = args[at];
    request.digest = args[at + 1];
    // apt-get reads an argument as a package file only when it is a path
    // ending in ".deb"; the copy is named by the helper anyway, but a path
    // of any other form is not what the program passes.
    const std::string& p = request.package;
    const bool deb_name = p.size() > 4 && p.compare(p.size() - 4, 4, ".deb") == 0 && p[p.size() - 5] != '/';
    if (p.empty() || p[0] != '/' || !deb_name) {
        error = "the package must be an absolute path ending in .deb";
        return std::nullopt;
    }
    if (!is_sha256_hex(request.digest)) {
        error = "the digest must be 64 lowercase hexadecimal digits (SHA-256)";
        return std::nullopt;
    }
    return request;
}

std::vector<std::string> package_manager_argv(const std::string& package, bool have_apt_get, bool allow_downgrades) {
    if (!have_apt_get) return {kDpkg, "-i", package};
    // Another package manager run (an unattended upgrade, a software
    // centre) holds the lock for a while; wait for it rather than fail.
    std::vector<std::string> argv{kAptGet, "install", "-y", "-o", "DPkg::Lock::Timeout=120"};
    // apt-get refuses an older package unless told; an offered older
    // release comes with the downgrade allowed on purpose.
    if (allow_downgrades) argv.emplace_back("--allow-downgrades");
    argv.push_back(package);
    return argv;
}

}  // namespace velmora::install_helper
