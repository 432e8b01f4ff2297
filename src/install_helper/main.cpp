// velmora-install-update: installs a Velmora update package as root, run by
// the program through pkexec (or directly when the program runs as root).
// Any process of the user can start it, so it trusts nothing its caller
// says about the package: it installs a private copy only when the release
// signature verifies over that copy against the key compiled into the
// helper, the package is the program's own, and it is not older than the
// installed version unless the compiled-in settings allow downgrades.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "install_helper/helper_process.h"
#include "install_helper/helper_settings.h"
#include "common/install_helper_contract.h"
#include "install_helper/install_request.h"
#include "install_helper/package_checks.h"
#include "install_helper/private_package_copy.h"
#include "updates/downloader.h"

using namespace velmora::install_helper;

namespace {

// A folder owned by root that nobody else may rename or empty (sticky); the
// copy's own folder in it is root's alone.
constexpr const char* kPrivateCopyParent = "/tmp";

int refuse(int code, const std::string& why) {
    std::fprintf(stderr, "velmora-install-update: %s\n", why.c_str());
    return code;
}

// The checks over the private copy, then the package manager.
int install_copy(const PrivateCopy& copy, const InstallRequest& request, const HelperSettings& settings) {
    std::string error;
    if (int failed = verify_copy_signature(copy.file, settings.key, request.signature, error))
        return refuse(failed, error);
    const auto fields = read_package_fields(copy.file, error);
    if (!fields) return refuse(kExitRefusedPackage, error);
    if (int failed = check_package_rules(*fields, installed_version(settings.package_name), settings, error))
        return refuse(failed, error);
    // Maintainer scripts and triggers run with this mask: the files they
    // make (system caches among them) must stay readable to everyone.
    umask(022);
    const bool have_apt_get = access(kAptGet, X_OK) == 0;
    return run_tool(package_manager_argv(copy.file, have_apt_get, settings.allow_downgrades));
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing of the caller's environment is used: pkexec cleans it, a
    // direct start as root does not.
    clearenv();
    umask(077);

    std::string error;
    const auto request = parse_install_request(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!request) return refuse(kExitBadArguments, error);
    // A build without a real key refuses before it reads anything.
    const auto settings = compiled_helper_settings();
    if (!settings) return refuse(kExitNoKey, settings.message());

    PrivateCopy copy;
    if (int failed = copy_package_privately(request->package, kPrivateCopyParent,
                                            velmora::updates::kPackageByteLimit, copy, error))
        return refuse(failed, error);
    const int status = install_copy(copy, *request, *settings);
    remove_private_copy(copy);
    return status;
}
