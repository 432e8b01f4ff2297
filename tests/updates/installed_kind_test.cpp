/*
 * Checks how the installed copy's bundle type is decided. A pure function maps the optional
 * contents of an installer record to "msi" or "nsis", and the update client reads that record from
 * the folder of the program path it is built with. On other platforms the client reports "deb"
 * whatever the folder holds.
 */
#include "updates/installed_kind.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "test_files.h"
#include "updates/update_check.h"

namespace velmora::updates {
namespace {

TEST(WindowsBundleType, OnlyTheWindowsInstallerRecordMakesACopyAnMsiOne) {
    struct Case {
        std::optional<std::string> record;
        std::string_view kind;
    };
    const Case cases[] = {
        {std::nullopt, "nsis"},  // the NSIS installer's copy, or one put in place by hand
        {"msi", "msi"},
        {"msi\r\n", "msi"},
        {" msi\n", "msi"},
        {"", "nsis"},
        {"MSI", "nsis"},
        {"msix", "nsis"},
        {"msi msi", "nsis"},
        {"nsis", "nsis"},
        {std::string("msi\0", 4), "nsis"},
    };
    // Only "msi" with optional leading spaces and a trailing line ending gives "msi". Another
    // case, an extra word or a trailing NUL gives "nsis", as does an absent or empty record.
    for (const Case& c : cases) EXPECT_EQ(windows_bundle_type(c.record), c.kind) << c.record.value_or("(none)");
}

// The record is read beside the executable the update client is built for.
TEST(InstalledBundleType, IsReadFromTheProgramFolder) {
    testing_support::TempFolder with_record, without_record, with_other;
    test::write_file(with_record.path() / std::string(kInstallerRecordFileName), "msi\r\n");
    test::write_file(with_other.path() / std::string(kInstallerRecordFileName), std::string(200, 'x') + "msi");
    UpdateSettings settings;
    settings.endpoints = {"https://e.example/latest.json"};
    const SemVer current = parse_semver("1.0.0").value();
    auto kind_of = [&](const testing_support::TempFolder& folder) {
        // The executable itself is never created here; the client only needs its folder.
        auto client = build_update_client(settings, current, folder.path() / "velmora.exe");
        EXPECT_TRUE(client.ok());
        return client ? client->bundle_type() : std::string();
    };
#ifdef _WIN32
    EXPECT_EQ(kind_of(with_record), "msi");
    EXPECT_EQ(kind_of(without_record), "nsis");
    EXPECT_EQ(kind_of(with_other), "nsis");
#else
    for (const auto* folder : {&with_record, &without_record, &with_other}) EXPECT_EQ(kind_of(*folder), "deb");
#endif
}

}  // namespace
}  // namespace velmora::updates
