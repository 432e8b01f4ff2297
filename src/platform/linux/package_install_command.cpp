/*
 * Turns an update package and its signature into the command line that installs it through the
 * install helper, run through pkexec unless the process is already root, and turns the helper's
 * and pkexec's exit codes into messages for the user. Every precondition is checked before any
 * argument is built, so a failed check yields only a message.
 */
#include "package_install_command.h"

#include "common/install_helper_contract.h"

namespace velmora::platform {

namespace helper = install_helper;

// Example: for /tmp/u.deb, run by a normal user with pkexec available, argv is pkexec, the helper
// path, /tmp/u.deb and the signature; run as root, pkexec is left out. A relative path or another
// extension is refused.
Result<std::vector<std::string>> package_install_argv(const std::filesystem::path& package, std::string_view signature,
                                                      const PackageInstallFacts& facts) {
    const std::string file = package.string();
    if (!package.is_absolute() || package.extension() != ".deb" || package.filename() == ".deb")
        return fail("the package file must be an absolute path ending in .deb: " + file);
    if (!facts.have_helper)
        return fail(std::string("the install helper ") + helper::kInstallHelperPath +
                    " is not installed; updates are installed only through it");
    if (!facts.as_root && !facts.have_pkexec) return fail("pkexec is not available to install " + file);
    if (signature.empty() || signature.size() > helper::kMaxSignatureArgument)
        return fail("the release signature is too long for the install helper");

    std::vector<std::string> argv;
    if (!facts.as_root) argv.emplace_back(kPkexec);
    argv.emplace_back(helper::kInstallHelperPath);
    argv.push_back(file);
    argv.emplace_back(signature);
    return argv;
}

// Codes the helper defines are matched first; any code not listed, such as one passed on from the
// package manager, falls back to a message that shows the number.
std::string package_install_failure(int exit_code) {
    switch (exit_code) {
        case helper::kExitNotVerified: return "the package is not the one that was verified (its signature does not match)";
        case helper::kExitRefusedPackage: return "the install helper refused the package (another package, or an older version)";
        case helper::kExitNoKey: return "the install helper of this build has no signing key";
        case helper::kExitCannotReadPackage: return "the install helper could not read the package (or it is too large)";
        case helper::kExitCannotCopy: return "the install helper could not copy the package";
        case helper::kExitBadArguments: return "the install helper refused its arguments";
        case helper::kExitCannotStart: return "the install helper could not start the package manager";
        // pkexec: the authentication dialog was dismissed, or not authorised.
        case 126: return "the authentication was dismissed";
        case 127: return "the installation was not authorised";
        default: return "the package manager did not install the update (exit code " + std::to_string(exit_code) + ")";
    }
}

}  // namespace velmora::platform
