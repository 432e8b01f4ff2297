/*
 * Checks the helper's private package copy before the package manager runs: the minisign signature
 * over the file's mapped bytes, then its Package and Version fields as dpkg-deb prints them, then
 * the name and downgrade rules against the installed version that dpkg-query reports. Every
 * outside tool runs through run_tool at a fixed absolute path. Each check returns 0, or an exit
 * code of the contract with error set. main.cpp calls them in that order, so fields are read only
 * from a file whose signature has already verified.
 */
#include "install_helper/package_checks.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install_helper/helper_process.h"
#include "common/install_helper_contract.h"
#include "install_helper/install_request.h"
#include "updates/base64.h"

namespace velmora::install_helper {
namespace {

// A control field's value as dpkg-deb prints one field alone: the value
// and a newline. Anything else (a continuation line) is not a name or a
// version.
std::optional<std::string> single_line(const std::string& text) {
    // Only one trailing newline is dropped: "1.2.3\n" gives "1.2.3", while "", "\n" and "a\nb\n"
    // all give nullopt.
    std::string value = text;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (value.empty() || value.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    return value;
}

std::optional<std::string> deb_field(const std::string& file, const char* field) {
    std::string out;
    // A nonzero exit from dpkg-deb gives nullopt, for example when the control file lacks the
    // field or the file is not a package.
    if (run_tool({kDpkgDeb, "--field", file, field}, &out) != 0) return std::nullopt;
    return single_line(out);
}

}  // namespace

int verify_copy_signature(const std::string& file, const updates::MinisignPublicKey& key,
                          const std::string& signature_base64, std::string& error) {
    // parse_install_request checked only the characters, so text that still fails to decode counts
    // as not verified rather than as a bad argument.
    auto signature_text = updates::decode_base64(signature_base64);
    if (!signature_text) {
        error = "the signature is not valid base64: " + signature_text.message();
        return kExitNotVerified;
    }
    auto signature = updates::parse_minisign_signature(*signature_text);
    if (!signature) {
        error = signature.message();
        return kExitNotVerified;
    }
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + file + ": " + std::strerror(errno);
        return kExitCannotCopy;
    }
    struct stat st {};
    // An empty file is refused here, before mmap would be asked for zero bytes.
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        error = "the package is empty";
        return kExitNotVerified;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // The copy is root's alone in a folder only root can enter: mapped, it
    // stays the bytes the package manager reads next.
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed, so the descriptor is closed at once
    // whether or not mmap succeeded.
    close(fd);
    if (bytes == MAP_FAILED) {
        error = "cannot read " + file + ": " + std::strerror(errno);
        return kExitCannotCopy;
    }
    auto verified = updates::verify_minisign(key, *signature, std::string_view(static_cast<const char*>(bytes), size));
    munmap(bytes, size);
    if (!verified) {
        error = "the package is not signed by this program's publisher: " + verified.message();
        return kExitNotVerified;
    }
    return 0;
}

std::optional<PackageFields> read_package_fields(const std::string& file, std::string& error) {
    auto name = deb_field(file, "Package");
    // Version is read only when Package was read, so a file that is not a package runs dpkg-deb
    // only once.
    auto version = name ? deb_field(file, "Version") : std::nullopt;
    if (!name || !version) {
        error = "the package's name and version cannot be read";
        return std::nullopt;
    }
    return PackageFields{*name, *version};
}

std::optional<std::string> installed_version(const std::string& name) {
    std::string out;
    // Exit code 1 and nothing printed: the package is not known at all.
    if (run_tool({kDpkgQuery, "--show", "--showformat=${db:Status-Status} ${Version}", "--", name}, &out) != 0)
        return std::nullopt;
    constexpr std::string_view kInstalled = "installed ";
    // Only the status "installed" counts: "installed 1.4.2" gives "1.4.2", while a package left in
    // any other state is treated as not installed.
    if (!std::string_view(out).starts_with(kInstalled)) return std::nullopt;
    auto version = single_line(out.substr(kInstalled.size()));
    return version;
}

std::optional<bool> dpkg_older(const std::string& a, const std::string& b) {
    // 0: a sorts before b; 1: it does not; anything else: a version that
    // does not read.
    const int status = run_tool({kDpkg, "--compare-versions", "--", a, "lt", b});
    if (status == 0) return true;
    if (status == 1) return false;
    return std::nullopt;
}

int check_package_rules(const PackageFields& package, const std::optional<std::string>& installed,
                        const HelperSettings& settings, std::string& error) {
    // The package name must match the compiled-in name exactly, with letter case counting.
    if (package.name != settings.package_name) {
        error = "the package is " + package.name + ", not " + settings.package_name;
        return kExitRefusedPackage;
    }
    // When downgrades are allowed, or nothing is installed, the version is never compared.
    if (installed && !settings.allow_downgrades) {
        const auto older = dpkg_older(package.version, *installed);
        // When dpkg cannot compare the versions, the package is refused rather than let through.
        if (!older) {
            error = "the versions " + package.version + " and " + *installed + " cannot be compared";
            return kExitRefusedPackage;
        }
        // Equal versions are not older: 1.3.0 over an installed 1.3.0 passes, while 1.2.0 over
        // 1.3.0 is refused.
        if (*older) {
            error = "the package's version " + package.version + " is older than the installed " + *installed +
                    " and this build does not allow downgrades";
            return kExitRefusedPackage;
        }
    }
    return 0;
}

}  // namespace velmora::install_helper
