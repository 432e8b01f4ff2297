// What the program and its privileged install helper agree on: where the
// helper is installed, its arguments and its own exit codes.
//
//   velmora-install-update [--allow-downgrades] <package.deb> <sha256>
//
// The helper copies <package.deb> into a fresh folder only root can enter,
// installs the copy only when its SHA-256 is <sha256> (64 lowercase hex
// digits) and ends with the package manager's exit code, or with one of its
// own below (sysexits.h values, which neither apt-get, dpkg nor pkexec use).
#pragma once

namespace velmora::install_helper {

inline constexpr const char* kInstallHelperPath = "/usr/libexec/velmora/velmora-install-update";
inline constexpr const char* kAllowDowngradesOption = "--allow-downgrades";

inline constexpr int kExitBadArguments = 64;     // EX_USAGE
inline constexpr int kExitDigestMismatch = 65;   // EX_DATAERR: not the verified bytes
inline constexpr int kExitCannotReadPackage = 66;  // EX_NOINPUT: missing, a link, not a regular file
inline constexpr int kExitCannotStart = 71;      // EX_OSERR: the package manager did not start
inline constexpr int kExitCannotCopy = 73;       // EX_CANTCREAT: the private copy failed

}  // namespace velmora::install_helper
