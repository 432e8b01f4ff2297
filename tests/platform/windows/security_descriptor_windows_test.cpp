// Who may change a file, judged from its security descriptor. Wine does not
// enforce access lists, so the decision is tested on real descriptors built
// here from their SDDL text, as Windows would return them for a file; one row
// reads a real file of this test through GetNamedSecurityInfoW.
#include "platform/windows/security_descriptor_windows.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_owner.h"
#include "platform/files.h"
#include "support/temp_folder.h"

namespace velmora::platform::windows {
namespace {

// The user the decisions are made for, and another account.
#define VL_USER L"S-1-5-21-1111-2222-3333-1001"
#define VL_OTHER L"S-1-5-21-1111-2222-3333-1002"
#define VL_TRUSTED_INSTALLER L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

struct Row {
    const char* name;
    const wchar_t* sddl;
    bool trusted;
};

TEST(SecurityDescriptor, OnlyTheUserAndTheSystemMayChangeATrustedEntry) {
    const Row rows[] = {
        {"a folder in the user's profile", L"O:" VL_USER L"D:(A;OICI;FA;;;" VL_USER L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
         true},
        {"owned by SYSTEM, users may read", L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)", true},
        {"owned by TrustedInstaller, everyone may read",
         L"O:" VL_TRUSTED_INSTALLER L"D:(A;;FA;;;" VL_TRUSTED_INSTALLER L")(A;;FR;;;WD)", true},
        {"owned by Administrators", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)", true},
        {"write for everyone only on what is created inside", L"O:" VL_USER L"D:(A;;FA;;;" VL_USER L")(A;OICIIO;FA;;;WD)",
         true},
        {"denied to everyone", L"O:" VL_USER L"D:(D;;FA;;;WD)(A;;FA;;;" VL_USER L")", true},
        {"creator owner entry", L"O:" VL_USER L"D:(A;;FA;;;" VL_USER L")(A;OICIIO;GA;;;CO)", true},
        {"planted by another account", L"O:" VL_OTHER L"D:(A;;FA;;;" VL_OTHER L")(A;;FR;;;" VL_USER L")", false},
        {"another account may write", L"O:" VL_USER L"D:(A;;FA;;;" VL_USER L")(A;;FW;;;" VL_OTHER L")", false},
        {"a folder at a drive's root: authenticated users may modify",
         L"O:" VL_USER L"D:(A;;FA;;;" VL_USER L")(A;;FA;;;SY)(A;;0x1301bf;;;AU)", false},
        {"everyone may add entries to the folder", L"O:SYD:(A;;FA;;;SY)(A;;0x4;;;WD)", false},
        {"users may change the access list", L"O:SYD:(A;;FA;;;SY)(A;;WD;;;BU)", false},
        {"users may delete", L"O:SYD:(A;;FA;;;SY)(A;;SD;;;BU)", false},
        {"users may write, generically", L"O:SYD:(A;;FA;;;SY)(A;;GW;;;BU)", false},
        {"no access list given", L"O:" VL_USER, false},
    };
    PSID user = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(VL_USER, &user));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1, &descriptor,
                                                                         nullptr))
            << GetLastError();
        EXPECT_EQ(only_trusted_can_change(descriptor, user), row.trusted);
        LocalFree(descriptor);
    }

    // No access list at all grants everyone everything. Built by hand: Wine's
    // SDDL reader makes an empty list of "NO_ACCESS_CONTROL".
    SECURITY_DESCRIPTOR open{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, user, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_FALSE(only_trusted_can_change(&open, user));
    LocalFree(user);
}

// The user's own new file, read from the file system.
TEST(SecurityDescriptor, TheUsersOwnNewFileIsTrusted) {
    testing_support::TempFolder folder("vl-owner-");
    const auto file = folder.path() / "server.js";
    std::ofstream(file) << "";
    EXPECT_TRUE(platform::only_user_or_system_can_change(file));
    EXPECT_FALSE(platform::only_user_or_system_can_change(folder.path() / "missing.js"));
}

// The update folder is created with its own protected access list (the
// user, SYSTEM, Administrators), not the temporary folder's inherited one.
// Wine 8 does not keep the list given (seen: two entries, not protected):
// only real Windows can show it.
TEST(SecurityDescriptor, APrivateFolderCarriesAProtectedListOfTrustedEntries) {
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine does not keep a folder's access list";
    testing_support::TempFolder parent("vl-private-");
    const auto folder = parent.path() / "update";
    auto created = platform::create_private_folder(folder);
    ASSERT_TRUE(created.ok()) << created.message();
    ASSERT_TRUE(*created);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 3);
    std::vector<BYTE> buffer;
    EXPECT_TRUE(only_trusted_can_change(descriptor, current_user_sid(buffer)));
    LocalFree(descriptor);
}

}  // namespace
}  // namespace velmora::platform::windows
