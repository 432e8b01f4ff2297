// The helper's command line, checked before anything else happens: it runs
// as root on behalf of whoever started it, so every argument is taken only
// in the one form the program passes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::install_helper {

struct InstallRequest {
    std::string package;    // absolute, ends in ".deb"
    std::string signature;  // base64 characters, at most kMaxSignatureArgument of them
};

// `args` without the program name. On failure, nullopt and `error` says why.
std::optional<InstallRequest> parse_install_request(const std::vector<std::string>& args, std::string& error);

// The package manager's command for the private copy `package`:
// apt-get install -y -o DPkg::Lock::Timeout=120 [--allow-downgrades]
// <package>, or without apt-get dpkg [--refuse-downgrade] -i <package>
// (dpkg lets an older version in unless told not to). `allow_downgrades`
// comes from the helper's compiled-in settings, never from its caller.
std::vector<std::string> package_manager_argv(const std::string& package, bool have_apt_get, bool allow_downgrades);

inline constexpr const char* kAptGet = "/usr/bin/apt-get";
inline constexpr const char* kDpkg = "/usr/bin/dpkg";
inline constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
inline constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";

}  // namespace velmora::install_helper
