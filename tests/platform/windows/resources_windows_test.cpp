// velmora.exe's resources read back with the Win32 API: version record,
// icon group 32512, manifest 1.
#include <gtest/gtest.h>

#include <cstring>

#include "windows/wine_test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

const fs::path kExe = wine_test::build_file("src/main/velmora.exe");

// Builds the query path under the block for language 0 and code page 0x04b0, the pair the
// Translation check expects. It returns nullopt when the query fails or the value has size 0;
// otherwise it copies the wide string up to its terminator.
std::optional<std::wstring> version_string(const std::vector<char>& info, const std::wstring& name) {
    void* value = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info.data(), (L"\\StringFileInfo\\000004b0\\" + name).c_str(), &value, &size) || size == 0)
        return std::nullopt;
    return std::wstring(static_cast<wchar_t*>(value));
}

TEST(ResourcesWindowsTest, VersionRecord) {
    DWORD ignored = 0;
    // The size call comes first so the buffer matches the resource; a size of 0 means the file has
    // no version resource, and the test stops there.
    const DWORD size = GetFileVersionInfoSizeW(kExe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(kExe.c_str(), 0, size, info.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // Translation holds WORD pairs of language and code page; exactly 4 bytes means exactly one
    // pair.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<WORD*>(value)[0], 0x0000);
    EXPECT_EQ(static_cast<WORD*>(value)[1], 0x04b0);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {{L"CompanyName", L"Tarrowind"},
                                                                  {L"FileDescription", L"Velmora"},
                                                                  {L"FileVersion", L"0.2.0"},
                                                                  {L"ProductName", L"Velmora"},
                                                                  {L"ProductVersion", L"0.2.0"}};
    for (const auto& [name, expected] : strings) EXPECT_EQ(version_string(info, name), std::wstring(expected)) << wine_test::narrow(name);

    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    const auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    // The MS word packs major in its high half and minor in its low half, so version 0.2 gives
    // 0x00000002 and the LS word holds the last two parts.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000002u);  // 0.2
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
}

class LoadedResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading as a data file and image resource maps the file for resource lookups without
        // running or linking any of its code.
        module_ = LoadLibraryExW(kExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    // Returns an empty string when the resource is not found, so the size and content checks that
    // follow fail instead of reading through a null handle.
    std::string bytes(LPCWSTR name, LPCWSTR type) {
        HRSRC found = FindResourceW(module_, name, type);
        if (!found) return {};
        HGLOBAL loaded = LoadResource(module_, found);
        return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found));
    }
    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// One entry of an icon group is 14 bytes; packing to 2 keeps the DWORD at offset 8 and stops the
// struct padding out to 16, which would misread every entry after the first.
struct GroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(LoadedResources, IconGroup32512HoldsSixPngImages) {
    const std::string group = bytes(MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    // The group header is three WORDs (reserved, type, count), so the count sits at offset 4;
    // memcpy avoids a misaligned read.
    std::memcpy(&count, group.data() + 4, 2);
    ASSERT_EQ(count, 6);
    // 6-byte header plus 6 entries of 14 bytes gives 90 bytes.
    ASSERT_EQ(group.size(), 6u + 6 * sizeof(GroupEntry));
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        GroupEntry e;
        std::memcpy(&e, group.data() + 6 + i * sizeof(GroupEntry), sizeof e);
        // A width or height byte of 0 stands for 256.
        EXPECT_EQ(e.width == 0 ? 256 : e.width, sizes[i]);
        EXPECT_EQ(e.height == 0 ? 256 : e.height, sizes[i]);
        EXPECT_EQ(e.bit_count, 32);
        // Each entry's id names the RT_ICON resource that holds its image bytes.
        const std::string image = bytes(MAKEINTRESOURCEW(e.id), RT_ICON);
        EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << sizes[i];
    }
}

TEST_F(LoadedResources, ManifestOneHasOnlyTheCommonControlsDependency) {
    const std::string manifest = bytes(MAKEINTRESOURCEW(1), RT_MANIFEST);
    // The embedded manifest must match the source file byte for byte.
    EXPECT_EQ(manifest, wine_test::read_file(wine_test::source_file("src/platform/windows/velmora.manifest")));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
                            "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\""),
              std::string::npos);
    // Equal first and last positions mean the tag appears no more than once.
    EXPECT_EQ(manifest.find("<dependency>"), manifest.rfind("<dependency>"));
    for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness", "trustInfo"})
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace velmora
