// The command that installs a downloaded .deb: the program's install
// helper, through pkexec unless the program runs as root. Kept apart from
// running it so the choice can be tested without touching the system's
// packages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmora::platform {

// Where the package installs the program; an update starts this file, never
// /proc/self/exe, which names the replaced file once the package is in.
inline constexpr const char* kInstalledProgram = "/usr/bin/velmora";

inline constexpr const char* kPkexec = "/usr/bin/pkexec";

struct PackageInstallFacts {
    bool as_root = false;      // effective user id 0
    bool have_helper = false;  // the install helper is installed and executable
    bool have_pkexec = false;  // kPkexec is executable
};

// The argument vector (program path first) that installs `package`, signed
// by the release signature `signature` (base64 of the minisign signature
// file): [pkexec] <install helper> <package> <signature>; pkexec only when
// not root. The helper verifies the signature over a copy of its own
// against its compiled-in key, so a file swapped in the meantime is
// refused; it also applies the downgrade rule of its own build.
// `package` must be absolute and end in ".deb": apt-get reads an argument
// as a package file only in that form. Without the installed helper (a
// build run from its build folder) nothing is installed: the package
// manager would read the file from the user's folder, where another
// process of the user could replace it.
Result<std::vector<std::string>> package_install_argv(const std::filesystem::path& package, std::string_view signature,
                                                      const PackageInstallFacts& facts);

// The failure text for the helper's (or pkexec's) exit code.
std::string package_install_failure(int exit_code);

}  // namespace velmora::platform
