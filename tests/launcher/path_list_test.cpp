#include "launcher/path_list.h"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

using List = std::vector<std::string>;

struct SplitCase {
    const char* input;
    List windows;
    List posix;
};

TEST(PathListTest, SplitsByEachPlatformsRules) {
    const SplitCase cases[] = {
        {"", {""}, {""}},
        {"a", {"a"}, {"a"}},
        {"a;b", {"a", "b"}, {"a;b"}},
        {"a:b", {"a:b"}, {"a", "b"}},
        // Empty entries stay entries, at every position.
        {";a;;b;", {"", "a", "", "b", ""}, {";a;;b;"}},
        {":a::b:", {":a::b:"}, {"", "a", "", "b", ""}},
        // Quotes group a ';' into the entry and are themselves dropped.
        {"\"C:\\Tools;x\";D:\\y", {"C:\\Tools;x", "D:\\y"}, {"\"C", "\\Tools;x\";D", "\\y"}},
        {"C:\\Pro\"gram;Fi\"les;z", {"C:\\Program;Files", "z"}, {"C", "\\Pro\"gram;Fi\"les;z"}},
        // An unclosed quote runs to the end.
        {"\"a;b", {"a;b"}, {"\"a;b"}},
        {"\"\";x", {"", "x"}, {"\"\";x"}},
        // White space is part of the entry.
        {" a ; b ", {" a ", " b "}, {" a ; b "}},
        {"/usr/bin: /opt/x ", {"/usr/bin: /opt/x "}, {"/usr/bin", " /opt/x "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(split_path_list_windows(c.input), c.windows);
        EXPECT_EQ(split_path_list_posix(c.input), c.posix);
        // The same rules on UTF-16 units as the system keeps them.
        auto wide = [](std::string_view text) { return std::wstring(text.begin(), text.end()); };
        auto wide_list = [&](const List& list) {
            std::vector<std::wstring> out;
            for (const auto& entry : list) out.push_back(wide(entry));
            return out;
        };
        EXPECT_EQ(split_path_list_windows(wide(c.input)), wide_list(c.windows));
        EXPECT_EQ(split_path_list_posix(wide(c.input)), wide_list(c.posix));
    }
    // A unit that is no text is one like any other.
    const std::wstring odd{L'a', wchar_t(0xD800), L';', L'b'};
    EXPECT_EQ(split_path_list_windows(odd), (std::vector<std::wstring>{{L'a', wchar_t(0xD800)}, L"b"}));
}

}  // namespace
}  // namespace velmora::launcher
