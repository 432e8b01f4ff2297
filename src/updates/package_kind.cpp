#include "updates/package_kind.h"

namespace velmora::updates {
namespace {

bool starts_with(std::string_view bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

}  // namespace

PackageKind detect_package_kind(std::string_view package) {
    using namespace std::string_view_literals;
    // Local file header, empty archive, spanned archive, and the
    // "PK00" marker some spanning tools put before the first header.
    if (starts_with(package, "PK\x03\x04"sv) || starts_with(package, "PK\x05\x06"sv) ||
        starts_with(package, "PK\x07\x08"sv) || starts_with(package, "PK00PK\x03\x04"sv))
        return PackageKind::Zip;
    if (starts_with(package, "MZ"sv)) return PackageKind::Executable;
    if (starts_with(package, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::WindowsInstaller;
    // An ar archive whose first member is debian-binary: a Debian package.
    if (starts_with(package, "!<arch>\ndebian-binary"sv)) return PackageKind::DebianPackage;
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
