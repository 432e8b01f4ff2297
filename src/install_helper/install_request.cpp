#include "install_helper/install_request.h"

#include "common/install_helper_contract.h"

namespace velmora::install_helper {
namespace {

bool is_base64_text(const std::string& text) {
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    return true;
}

}  // namespace

std::optional<InstallRequest> parse_install_request(const std::vector<std::string>& args, std::string& error) {
    if (args.size() != 2) {
        error = "usage: velmora-install-update <package.deb> <signature>";
        return std::nullopt;
    }
    InstallRequest request{args[0], args[1]};
    // apt-get reads an argument as a package file only when it is a path
    // ending in ".deb"; the copy is named by the helper anyway, but a path
    // of any other form is not what the program passes.
    const std::string& p = request.package;
    const bool deb_name = p.size() > 4 && p.compare(p.size() - 4, 4, ".deb") == 0 && p[p.size() - 5] != '/';
    if (p.empty() || p[0] != '/' || !deb_name) {
        error = "the package must be an absolute path ending in .deb";
        return std::nullopt;
    }
    const std::string& s = request.signature;
    if (s.empty() || s.size() > kMaxSignatureArgument || !is_base64_text(s)) {
        error = "the signature must be base64 text of at most " + std::to_string(kMaxSignatureArgument) +
                " characters";
        return std::nullopt;
    }
    return request;
}

std::vector<std::string> package_manager_argv(const std::string& package, bool have_apt_get, bool allow_downgrades) {
    if (!have_apt_get) {
        std::vector<std::string> argv{kDpkg};
        if (!allow_downgrades) argv.emplace_back("--refuse-downgrade");
        argv.emplace_back("-i");
        argv.push_back(package);
        return argv;
    }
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
