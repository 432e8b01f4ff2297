// The helper's command line, checked before anything else happens: it runs
// as root on behalf of whoever started it, so every argument is taken only
// in the one form the program passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::install_helper {

struct InstallRequest {
    std::string package;  // absolute, ends in ".deb"
    std::string digest;   // SHA-256, 64 lowercase hex digits
    bool allow_downgrades = false;
};

// 64 characters of 0-9a-f.
bool is_sha256_hex(std::string_view text);

// `args` without the program name. On failure, nullopt and `error` says why.
std::optional<InstallRequest> parse_install_request(const std::vector<std::string>& args, std::string& error);

// The package manager's command for the private copy `package`:
// apt-get install -y -o DPkg::Lock::Timeout=120 [--allow-downgrades]
// <package>, or dpkg -i <package> without apt-get (dpkg lets an older
// version in anyway).
std::vector<std::string> package_manager_argv(const std::string& package, bool have_apt_get, bool allow_downgrades);

inline constexpr const char* kAptGet = "/usr/bin/apt-get";
inline constexpr const char* kDpkg = "/usr/bin/dpkg";

}  // namespace velmora::install_helper
