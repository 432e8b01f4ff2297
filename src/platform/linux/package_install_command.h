// The command that installs a downloaded .deb: which package manager, with
// or without pkexec. Kept apart from running it so the choice can be tested
// without touching the system's packages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmora::platform {

// Where the package installs the program; an update starts this file, never
// /proc/self/exe, which names the replaced file once the package is in.
inline constexpr const char* kInstalledProgram = "/usr/bin/velmora";

inline constexpr const char* kAptGet = "/usr/bin/apt-get";
inline constexpr const char* kDpkg = "/usr/bin/dpkg";
inline constexpr const char* kPkexec = "/usr/bin/pkexec";

struct PackageManagerFacts {
    bool as_root = false;       // effective user id 0
    bool have_apt_get = false;  // kAptGet is executable
    bool have_pkexec = false;   // kPkexec is executable
};

// The argument vector (program path first) that installs `package`:
// [pkexec] apt-get install -y -o DPkg::Lock::Timeout=120
// [--allow-downgrades] <package>, or [pkexec] dpkg -i <package> without
// apt-get (dpkg lets an older version in anyway); pkexec only when not root,
// --allow-downgrades only with `allow_downgrade`.
// `package` must be absolute and end in ".deb": apt-get reads an argument
// as a package file only in that form, and anything else could name a
// package from the archive or an option instead.
Result<std::vector<std::string>> package_install_argv(const std::filesystem::path& package,
                                                      const PackageManagerFacts& facts, bool allow_downgrade);

}  // namespace velmora::platform
