#include "package_install_command.h"

namespace velmora::platform {

Result<std::vector<std::string>> package_install_argv(const std::filesystem::path& package,
                                                      const PackageManagerFacts& facts, bool allow_downgrade) {
    const std::string file = package.string();
    if (!package.is_absolute() || package.extension() != ".deb" || package.filename() == ".deb")
        return fail("the package file must be an absolute path ending in .deb: " + file);
    if (!facts.as_root && !facts.have_pkexec) return fail("pkexec is not available to install " + file);

    std::vector<std::string> argv;
    if (!facts.as_root) argv.emplace_back(kPkexec);
    if (facts.have_apt_get) {
        // Another package manager run (an unattended upgrade, a software
        // centre) holds the lock for a while; wait for it rather than fail.
        argv.insert(argv.end(), {kAptGet, "install", "-y", "-o", "DPkg::Lock::Timeout=120"});
        if (allow_downgrade) argv.emplace_back("--allow-downgrades");
        argv.push_back(file);
    } else {
        argv.insert(argv.end(), {kDpkg, "-i", file});
    }
    return argv;
}

}  // namespace velmora::platform
