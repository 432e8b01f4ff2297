/*
 * Tests that detect_package_kind classifies a package from its leading bytes alone, and that
 * installs_on_this_platform accepts only the current build's kinds. Both tests are table-driven:
 * each row pairs an input with its expected result. A failing row prints its input, so the bad
 * case can be found.
 */
#include "updates/package_kind.h"

#include <gtest/gtest.h>

namespace velmora::updates {
namespace {

// The rows include markers one byte short, wrong-case and reversed letters, and bytes after a full
// marker. So a match needs the whole marker, and whatever follows it is ignored. A Zip marker
// after four leading bytes still counts, but only when complete. An ar header counts as Debian
// only when debian-binary follows it in full.
TEST(PackageKind, IsDecidedByTheFirstBytesAlone) {
    using namespace std::string_view_literals;
    const std::pair<std::string_view, PackageKind> cases[] = {
        {"PK\x03\x04"sv, PackageKind::Zip},
        {"PK\x03\x04rest of an archive"sv, PackageKind::Zip},
        {"PK\x05\x06"sv, PackageKind::Zip},
        {"PK\x07\x08"sv, PackageKind::Zip},
        {"PK00PK\x03\x04"sv, PackageKind::Zip},
        {"PK00PK\x03"sv, PackageKind::Invalid},  // marker without the header after it
        {"PK00"sv, PackageKind::Invalid},
        {"PK\x03"sv, PackageKind::Invalid},
        {"PK\x01\x02"sv, PackageKind::Invalid},
        {"MZ"sv, PackageKind::Executable},
        {"MZ\x90\x00\x03"sv, PackageKind::Executable},
        {"M"sv, PackageKind::Invalid},
        {"mz"sv, PackageKind::Invalid},
        {"ZM"sv, PackageKind::Invalid},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, PackageKind::WindowsInstaller},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00"sv, PackageKind::WindowsInstaller},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"sv, PackageKind::Invalid},
        {"!<arch>\ndebian-binary"sv, PackageKind::DebianPackage},
        {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"sv, PackageKind::DebianPackage},
        {"!<arch>\ndebian-binar"sv, PackageKind::Invalid},
        {"!<arch>\ncontrol.tar.xz"sv, PackageKind::Invalid},  // some other ar archive
        {"!<arch>\n"sv, PackageKind::Invalid},
        {""sv, PackageKind::Invalid},
        {"\x7F""ELF"sv, PackageKind::Invalid},
        {"#!/bin/sh\n"sv, PackageKind::Invalid},
    };
    // The bytes are copied into a std::string for printing, so a failing row shows its own input.
    for (const auto& [bytes, kind] : cases)
        EXPECT_EQ(detect_package_kind(bytes), kind) << ::testing::PrintToString(std::string(bytes));
}

// Each build installs only its own platform's kinds; the rest are refused
// before anything of the program is torn down.
TEST(PackageKind, OnlyThisPlatformsKindsInstallHere) {
    const std::pair<PackageKind, bool> cases[] = {
#ifdef _WIN32
        {PackageKind::Zip, true}, {PackageKind::Executable, true}, {PackageKind::WindowsInstaller, true},
        {PackageKind::DebianPackage, false}, {PackageKind::Invalid, false},
#else
        {PackageKind::Zip, false}, {PackageKind::Executable, false}, {PackageKind::WindowsInstaller, false},
        {PackageKind::DebianPackage, true}, {PackageKind::Invalid, false},
#endif
    };
    // Casting to int gives the failing kind a printable value.
    for (const auto& [kind, installs] : cases) EXPECT_EQ(installs_on_this_platform(kind), installs) << int(kind);
}

}  // namespace
}  // namespace velmora::updates
