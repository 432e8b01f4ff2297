#include "updates/package_kind.h"

namespace velmora::updates {
PackageKind detect_package_kind(std::string_view package) {
    using namespace std::string_view_literals;
    // Local file header, empty archive, spanned archive, and the
    // "PK00" marker some spanning tools put before the first header.
    if (package.starts_with("PK\x03\x04"sv) || package.starts_with("PK\x05\x06"sv) ||
        package.starts_with("PK\x07\x08"sv) || package.starts_with("PK00PK\x03\x04"sv))
        return PackageKind::Zip;
    if (package.starts_with("MZ"sv)) return PackageKind::Executable;
    if (package.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::WindowsInstaller;
    // An ar archive whose first member is debian-binary: a Debian package.
    if (package.starts_with("!<arch>\ndebian-binary"sv)) return PackageKind::DebianPackage;
    return PackageKind::Invalid;
}

bool installs_on_this_platform(PackageKind kind) {
#ifdef _WIN32
    return kind == PackageKind::Zip || kind == PackageKind::Executable || kind == PackageKind::WindowsInstaller;
#else
    return kind == PackageKind::DebianPackage;
#endif
}

}  // namespace velmora::updates
