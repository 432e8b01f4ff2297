// Who may change a searched file, judged from its security descriptor's
// owner. Wine does not enforce access lists, so the decision is tested on
// real descriptors built here from their SDDL text, as Windows would return
// them for a file; the search's own check runs on real files of this test.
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

// The owner decides: a plant is owned by whoever planted it, while the
// user's own folders under a drive's root carry "Authenticated Users:
// Modify" by inheritance and must still be found.
TEST(SecurityDescriptor, OnlyWhatTheUserOrTheSystemOwnsIsTrusted) {
    const Row rows[] = {
        {"a folder in the user's profile", L"O:" VL_USER L"D:(A;OICI;FA;;;" VL_USER L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
         true},
        {"a project under a drive's root: authenticated users may modify (inherited)",
         L"O:" VL_USER L"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;OICIID;0x1301bf;;;AU)(A;OICIID;0x1200a9;;;BU)", true},
        {"owned by SYSTEM, users may read", L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)", true},
        {"owned by TrustedInstaller, everyone may read",
         L"O:" VL_TRUSTED_INSTALLER L"D:(A;;FA;;;" VL_TRUSTED_INSTALLER L")(A;;FR;;;WD)", true},
        {"owned by Administrators", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)", true},
        {"planted by another account", L"O:" VL_OTHER L"D:(A;;FA;;;" VL_OTHER L")(A;;FR;;;" VL_USER L")", false},
        {"planted by another account that lets the user change it",
         L"O:" VL_OTHER L"D:(A;;FA;;;" VL_OTHER L")(A;;FA;;;" VL_USER L")", false},
        {"owned by Users", L"O:BUD:(A;;FA;;;BU)", false},
        {"owned by Authenticated Users", L"O:AUD:(A;;FA;;;AU)", false},
        {"owned by Everyone", L"O:WDD:(A;;FA;;;WD)", false},
        {"no owner given", L"D:(A;;FA;;;SY)", false},
    };
    PSID user = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(VL_USER, &user));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1, &descriptor,
                                                                         nullptr))
            << GetLastError();
        EXPECT_EQ(owned_by_user_or_system(descriptor, user), row.trusted);
        LocalFree(descriptor);
    }
    LocalFree(user);
}

struct Tree {
    testing_support::TempFolder folder{"vl-owner-"};
    std::filesystem::path start() const { return folder.path() / "start"; }
    std::filesystem::path server_js() const { return start() / "Brellium" / "Tools" / "velmora" / "server.js"; }
    Tree() {
        std::filesystem::create_directories(server_js().parent_path());
        std::ofstream(server_js()) << "";
    }
    Result<HeldFolder> check() const {
        return hold_if_only_user_or_system_can_change(
            start(), std::filesystem::path("Brellium") / "Tools" / "velmora", "server.js");
    }
};

// The user's own new project, read from the file system, is trusted; a
// missing file is not.
TEST(SecurityDescriptor, TheUsersOwnNewProjectIsTrusted) {
    Tree tree;
    auto held = tree.check();
    ASSERT_TRUE(held.ok()) << held.message();
    EXPECT_EQ(held->chain.size(), 4u);
    held = fail("dropped");
    std::filesystem::remove(tree.server_js());
    auto missing = tree.check();
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find("server.js cannot be opened"), std::string::npos) << missing.message();
}

// While the chain is held, nobody can open server.js for writing or rename
// a folder of it; once it is dropped, they can again.
TEST(SecurityDescriptor, TheHeldChainCannotBeChangedUntilItIsDropped) {
    Tree tree;
    auto held = tree.check();
    ASSERT_TRUE(held.ok()) << held.message();
    const auto velmora = tree.server_js().parent_path();
    HANDLE writer = CreateFileW(tree.server_js().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileW(velmora.c_str(), (tree.folder.path() / "moved").c_str()));
    // Reading, as the server does, stays possible.
    HANDLE reader = CreateFileW(tree.server_js().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

    held = fail("dropped");
    writer = CreateFileW(tree.server_js().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_TRUE(MoveFileW(velmora.c_str(), (tree.folder.path() / "moved").c_str())) << GetLastError();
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
    PSID user = current_user_sid(buffer);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_TRUE(is_user_or_system(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, user)) << i;
    }
    LocalFree(descriptor);
}

}  // namespace
}  // namespace velmora::platform::windows
