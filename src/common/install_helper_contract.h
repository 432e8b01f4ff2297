// What the program and its privileged install helper agree on: where the
// helper is installed, its arguments and its own exit codes.
//
//   velmora-install-update <package.deb> <signature>
//
// <signature> is the base64 of the minisign signature file the release
// manifest carried for the package. The helper copies <package.deb> into a
// fresh folder only root can enter and installs the copy only when the
// signature verifies over it against the public key compiled into the
// helper, the package is the program's own and, unless the compiled-in
// settings allow downgrades, not older than the installed one. Nothing the
// caller passes is trusted beyond the file to look at. It ends with the
// package manager's exit code, or with one of its own below (sysexits.h
// values, which neither apt-get, dpkg nor pkexec use).
#pragma once

#include <cstddef>

namespace velmora::install_helper {

inline constexpr const char* kInstallHelperPath = "/usr/libexec/velmora/velmora-install-update";

// A minisign signature file is a few hundred bytes; this leaves room for a
// long trusted comment and refuses anything meant to exhaust memory.
inline constexpr std::size_t kMaxSignatureArgument = 8192;

inline constexpr int kExitBadArguments = 64;       // EX_USAGE
inline constexpr int kExitNotVerified = 65;        // EX_DATAERR: the signature does not verify over the copy
inline constexpr int kExitCannotReadPackage = 66;  // EX_NOINPUT: missing, a link, not a regular file, too large
inline constexpr int kExitCannotStart = 71;        // EX_OSERR: the package manager did not start
inline constexpr int kExitCannotCopy = 73;         // EX_CANTCREAT: the private copy failed
inline constexpr int kExitRefusedPackage = 77;     // EX_NOPERM: another package, or an older version
inline constexpr int kExitNoKey = 78;              // EX_CONFIG: built without a real signing key

}  // namespace velmora::install_helper
