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
    }
}

}  // namespace
}  // namespace velmora::launcher
