// The checks the helper makes on its private copy before the package
// manager sees it: the release signature over exactly these bytes, then
// the package's own name and version (read only once the signature has
// shown that the build's publisher made the file).
#pragma once

#include <optional>
#include <string>

#include "install_helper/helper_settings.h"

namespace velmora::install_helper {

// 0 when `signature_base64` (base64 of a minisign signature file) verifies
// over the bytes of `file` with `key`, else kExitNotVerified with `error`
// saying why.
int verify_copy_signature(const std::string& file, const updates::MinisignPublicKey& key,
                          const std::string& signature_base64, std::string& error);

struct PackageFields {
    std::string name;     // the control file's Package field
    std::string version;  // its Version field
};

// The fields of the .deb `file` (dpkg-deb), or nullopt with `error`.
std::optional<PackageFields> read_package_fields(const std::string& file, std::string& error);

// The installed version of package `name` by the package database, or
// nullopt when it is not installed.
std::optional<std::string> installed_version(const std::string& name);

// Whether version `a` sorts before `b` in dpkg's ordering, as
// `dpkg --compare-versions a lt b` says; nullopt when dpkg cannot say.
std::optional<bool> dpkg_older(const std::string& a, const std::string& b);

// 0 when the package is the program's and, unless downgrades are allowed,
// not older than `installed` (nullopt: nothing installed); else
// kExitRefusedPackage with `error` saying why.
int check_package_rules(const PackageFields& package, const std::optional<std::string>& installed,
                        const HelperSettings& settings, std::string& error);

}  // namespace velmora::install_helper
