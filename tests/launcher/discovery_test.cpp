// The runtime and server-folder searches against a real folder tree made
// fresh for each case. "{root}" in a case stands for that tree's root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "launcher/node_discovery.h"
#include "launcher/server_dir_discovery.h"

namespace velmora::launcher {
namespace {
namespace fs = std::filesystem;

const std::string kNodeNotFound =
    "Node.js was not found. Install the LTS version from https://nodejs.org/, then open Velmora again.";
const std::string kDirNotFound =
    "Velmora's server.js was not found. For now start this app from inside your project folder, or run it with "
    "--vl-dir <the velmora folder>.";

// Test text (UTF-8) as the system would hand it over.
NativeText native(const std::string& text) { return path_from_utf8(text).native(); }

enum class Search { node, server_folder };

struct Case {
    const char* name;
    Search search;
    HostRules rules;
    std::vector<std::string> files;  // created empty, relative to the root
    std::vector<std::string> folders;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::optional<std::string> program_folder, resource_folder, current_folder;  // relative to the root
    bool found;
    std::string expected;  // the path (as text) or the message
};

class TempTree {
public:
    TempTree() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("vl-discovery-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_);
        saved_cwd_ = fs::current_path();
    }
    ~TempTree() {
        std::error_code ec;
        fs::current_path(saved_cwd_, ec);
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

    std::string expand(std::string text) const {
        const std::string key = "{root}";
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, key.size(), root_.generic_string());
        return text;
    }
    // Created executable, as an installed node is; `executable` false makes
    // a plain file.
    void add_file(const std::string& rel, bool executable = true) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "";
        fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
    }

private:
    fs::path root_;
    fs::path saved_cwd_;
};

const std::vector<Case>& cases() {
    using R = HostRules;
    static const std::vector<Case> all = {
        // ---- find_node, POSIX rules ----
        {"VL_NODE names a file", Search::node, R::posix, {"custom/my-node", "prog/node"}, {},
         {{"VL_NODE", "{root}/custom/my-node"}}, {}, "prog", {}, {}, true, "{root}/custom/my-node"},
        {"VL_NODE naming a folder is ignored", Search::node, R::posix, {"prog/node"}, {"custom"},
         {{"VL_NODE", "{root}/custom"}}, {}, "prog", {}, {}, true, "{root}/prog/node"},
        {"VL_NODE naming a missing file is ignored", Search::node, R::posix, {"bin/node"}, {},
         {{"VL_NODE", "{root}/nothing"}, {"PATH", "{root}/bin"}}, {}, {}, {}, {}, true, "{root}/bin/node"},
        {"program folder beats PATH", Search::node, R::posix, {"prog/node", "bin/node"}, {},
         {{"PATH", "{root}/bin"}}, {}, "prog", {}, {}, true, "{root}/prog/node"},
        {"resource folder's node subfolder", Search::node, R::posix, {"res/node/node", "bin/node"}, {},
         {{"PATH", "{root}/bin"}}, {}, "prog", "res", {}, true, "{root}/res/node/node"},
        {"a node folder in the program folder is no hit", Search::node, R::posix, {"bin/node"}, {"prog/node"},
         {{"PATH", "{root}/bin"}}, {}, "prog", {}, {}, true, "{root}/bin/node"},
        {"PATH entries in order", Search::node, R::posix, {"b/node", "c/node"}, {"a"},
         {{"PATH", "{root}/a:{root}/b:{root}/c"}}, {}, {}, {}, {}, true, "{root}/b/node"},
        {"empty PATH entry is the bare relative name, at its position", Search::node, R::posix,
         {"cwd/node", "b/node"}, {"a"}, {{"PATH", "{root}/a::{root}/b"}}, {}, {}, {}, "cwd", true, "node"},
        {"empty PATH entry with no node in the current folder", Search::node, R::posix, {"b/node"}, {"cwd"},
         {{"PATH", ":{root}/b"}}, {}, {}, {}, "cwd", true, "{root}/b/node"},
        {"the Windows file name is not the POSIX one", Search::node, R::posix, {"prog/node.exe", "bin/node"}, {},
         {{"PATH", "{root}/bin"}}, {}, "prog", {}, {}, true, "{root}/bin/node"},

        // ---- find_node, Windows rules (node.exe, quotes, ProgramFiles/LOCALAPPDATA) ----
        {"node.exe in the program folder", Search::node, R::windows, {"prog/node.exe"}, {}, {}, {}, "prog", {}, {},
         true, "{root}/prog/node.exe"},
        {"a bare node is never tried", Search::node, R::windows, {"prog/node", "bin/node"}, {},
         {{"PATH", "{root}/bin"}}, {}, "prog", {}, {}, false, kNodeNotFound},
        {"quoted PATH entry with a semicolon", Search::node, R::windows, {"x;y/node.exe", "z/node.exe"}, {},
         {{"PATH", "\"{root}/x;y\";{root}/z"}}, {}, {}, {}, {}, true, "{root}/x;y/node.exe"},
        {"unquoted, the same text is two entries", Search::node, R::windows, {"x;y/node.exe", "z/node.exe"}, {"y"},
         {{"PATH", "{root}/x;y;{root}/z"}}, {}, {}, {}, {}, true, "{root}/z/node.exe"},
        {"empty Windows PATH entry", Search::node, R::windows, {"cwd/node.exe"}, {},
         {{"PATH", "{root}/a;;{root}/b"}}, {}, {}, {}, "cwd", true, "node.exe"},
        {"PATH beats the fixed locations", Search::node, R::windows, {"bin/node.exe", "pf/nodejs/node.exe"}, {},
         {{"PATH", "{root}/bin"}, {"ProgramFiles", "{root}/pf"}}, {}, {}, {}, {}, true, "{root}/bin/node.exe"},
        {"only LOCALAPPDATA\\Programs\\nodejs", Search::node, R::windows, {"la/Programs/nodejs/node.exe"}, {"pf"},
         {{"ProgramFiles", "{root}/pf"}, {"LOCALAPPDATA", "{root}/la"}}, {}, {}, {}, {}, true,
         "{root}/la/Programs/nodejs/node.exe"},
        {"ProgramFiles\\Programs before LOCALAPPDATA\\nodejs", Search::node, R::windows,
         {"pf/Programs/nodejs/node.exe", "la/nodejs/node.exe"}, {},
         {{"ProgramFiles", "{root}/pf"}, {"LOCALAPPDATA", "{root}/la"}}, {}, {}, {}, {}, true,
         "{root}/pf/Programs/nodejs/node.exe"},
        {"ProgramFiles\\nodejs first", Search::node, R::windows,
         {"pf/nodejs/node.exe", "pf/Programs/nodejs/node.exe"}, {}, {{"ProgramFiles", "{root}/pf"}}, {}, {}, {}, {},
         true, "{root}/pf/nodejs/node.exe"},
        {"nothing anywhere", Search::node, R::windows, {}, {"prog", "res"}, {{"PATH", "{root}/prog"}}, {}, "prog",
         "res", {}, false, kNodeNotFound},

        // ---- find_server_dir ----
        {"VL_DIR with server.js", Search::server_folder, R::posix, {"app/server.js", "other/server.js"}, {},
         {{"VL_DIR", "{root}/app"}}, {"prog", "--vl-dir", "{root}/other"}, {}, {}, {}, true, "{root}/app"},
        {"VL_DIR without server.js is final", Search::server_folder, R::posix, {"other/server.js"}, {"app"},
         {{"VL_DIR", "{root}/app"}}, {"prog", "--vl-dir", "{root}/other"}, {}, {}, {}, false,
         "$VL_DIR is set but has no server.js: {root}/app"},
        {"VL_DIR without server.js beats the tools folder", Search::server_folder, R::posix,
         {"p/Brellium/Tools/velmora/server.js"}, {"app", "p/src"}, {{"VL_DIR", "{root}/app"}}, {}, {}, {}, "p/src",
         false, "$VL_DIR is set but has no server.js: {root}/app"},
        {"--vl-dir with server.js", Search::server_folder, R::posix, {"other/server.js", "res/velmora/server.js"}, {},
         {}, {"prog", "--vl-dir", "{root}/other"}, {}, "res", {}, true, "{root}/other"},
        {"relative --vl-dir is taken verbatim, against the current folder", Search::server_folder, R::posix,
         {"cwd/rel/server.js"}, {}, {}, {"prog", "--vl-dir", "rel"}, {}, {}, "cwd", true, "rel"},
        {"--vl-dir without server.js is final", Search::server_folder, R::posix, {"res/velmora/server.js"}, {"other"},
         {}, {"prog", "--vl-dir", "{root}/other"}, {}, "res", {}, false, "--vl-dir has no server.js: {root}/other"},
        {"--vl-dir as the last argument is ignored", Search::server_folder, R::posix, {"res/velmora/server.js"}, {}, {},
         {"prog", "--vl-dir"}, {}, "res", {}, true, "{root}/res/velmora"},
        {"only the first --vl-dir counts", Search::server_folder, R::posix, {"b/server.js"}, {"a"}, {},
         {"prog", "--vl-dir", "{root}/a", "--vl-dir", "{root}/b"}, {}, {}, {}, false,
         "--vl-dir has no server.js: {root}/a"},
        {"--vl-dir=x is just another argument", Search::server_folder, R::posix, {"a/server.js"}, {}, {},
         {"prog", "--vl-dir={root}/a"}, {}, {}, {}, false, kDirNotFound},
        {"--VL-DIR is not --vl-dir", Search::server_folder, R::posix, {"a/server.js"}, {}, {},
         {"prog", "--VL-DIR", "{root}/a"}, {}, {}, {}, false, kDirNotFound},
        {"the program's own path is scanned too", Search::server_folder, R::posix, {"a/server.js"}, {}, {},
         {"--vl-dir", "{root}/a"}, {}, {}, {}, true, "{root}/a"},
        {"resource folder's velmora", Search::server_folder, R::posix,
         {"res/velmora/server.js", "prog/Brellium/Tools/velmora/server.js"}, {}, {}, {"prog"}, "prog", "res", {},
         true, "{root}/res/velmora"},
        {"server.js that is a folder is no hit", Search::server_folder, R::posix, {}, {"app/server.js"},
         {{"VL_DIR", "{root}/app"}}, {}, {}, {}, {}, false, "$VL_DIR is set but has no server.js: {root}/app"},
        {"tools folder three levels up from the current folder", Search::server_folder, R::posix,
         {"p/Brellium/Tools/velmora/server.js"}, {"p/src/deep"}, {}, {"prog"}, {}, {}, "p/src/deep", true,
         "{root}/p/Brellium/Tools/velmora"},
        {"tools folder nine ancestors up is still found", Search::server_folder, R::posix,
         {"p/Brellium/Tools/velmora/server.js"}, {"p/1/2/3/4/5/6/7/8/9"}, {}, {}, {}, {}, "p/1/2/3/4/5/6/7/8/9",
         true, "{root}/p/Brellium/Tools/velmora"},
        {"tools folder ten ancestors up is not", Search::server_folder, R::posix,
         {"p/Brellium/Tools/velmora/server.js"}, {"p/1/2/3/4/5/6/7/8/9/10"}, {}, {}, {}, {},
         "p/1/2/3/4/5/6/7/8/9/10", false, kDirNotFound},
        {"program folder's chain before the current folder's", Search::server_folder, R::posix,
         {"a/Brellium/Tools/velmora/server.js", "b/Brellium/Tools/velmora/server.js"}, {"a/bin", "b/work"}, {}, {},
         "a/bin", {}, "b/work", true, "{root}/a/Brellium/Tools/velmora"},
        {"nothing found", Search::server_folder, R::windows, {}, {"prog", "res", "cwd"}, {}, {"prog"}, "prog", "res",
         "cwd", false, kDirNotFound},
    };
    return all;
}

TEST(DiscoveryTest, FindsInTheDocumentedOrderWithTheDocumentedMessages) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // A POSIX PATH is split at ':', which a drive letter in the temporary
        // tree's path would split too; those rows run on POSIX hosts.
        if (c.rules == HostRules::posix &&
            std::any_of(c.env.begin(), c.env.end(), [](const auto& kv) { return kv.first == "PATH"; }))
            continue;
#endif
        TempTree tree;
        for (const auto& f : c.files) tree.add_file(f);
        for (const auto& d : c.folders) fs::create_directories(tree.root() / d);

        DiscoveryInputs in;
        in.rules = c.rules;
        in.only_user_or_system_can_change = [](const fs::path&, const fs::path&, const fs::path&) {
            return Result<platform::HeldFolder>(platform::HeldFolder{});
        };
        std::map<std::string, std::string> env;
        for (const auto& [k, v] : c.env) env[k] = tree.expand(v);
        in.env = [env](std::string_view name) -> std::optional<NativeText> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return native(it->second);
        };
        for (const auto& a : c.args) in.args.push_back(native(tree.expand(a)));
        if (c.program_folder) in.program_folder = tree.root() / *c.program_folder;
        if (c.resource_folder) in.resource_folder = tree.root() / *c.resource_folder;
        if (c.current_folder) {
            in.current_folder = tree.root() / *c.current_folder;
            fs::current_path(*in.current_folder);  // relative candidates resolve here
        }

        auto result = c.search == Search::node ? find_node(in) : find_server_dir(in);
        const std::string expected = tree.expand(c.expected);
        if (c.found) {
            ASSERT_TRUE(result.ok()) << result.message();
            EXPECT_EQ(result->generic_string(), expected);  // separators as written on every platform
        } else {
            ASSERT_FALSE(result.ok()) << result->string();
            EXPECT_EQ(result.message(), expected);
        }
    }
}

// A tools folder reached by the upward search is used only when no step
// below the ancestor (Brellium, Tools, velmora, server.js) can be changed by
// another account; otherwise the search goes on. Here a folder planted at
// the top of the tree would win through the program folder's chain, before
// the user's own project reached from the current folder.
TEST(DiscoveryTest, AToolsFolderAnotherAccountCanChangeIsPassedOver) {
    struct Row {
        const char* name;
        std::vector<std::string> foreign;  // relative to the root; changeable by another account
        bool check_given;
        std::optional<std::string> vl_dir;  // relative to the root
        std::optional<std::string> found;   // relative to the root; nothing: not found
    };
    const std::string planted = "Brellium/Tools/velmora";
    const std::string own = "home/proj/Brellium/Tools/velmora";
    const Row rows[] = {
        {"nothing foreign: the nearer chain wins", {}, true, {}, planted},
        {"Brellium foreign", {"Brellium"}, true, {}, own},
        {"Tools foreign", {"Brellium/Tools"}, true, {}, own},
        {"velmora foreign", {planted}, true, {}, own},
        {"server.js foreign", {planted + "/server.js"}, true, {}, own},
        {"both foreign", {"Brellium", "home/proj/Brellium/Tools"}, true, {}, std::nullopt},
        {"no check at hand: nothing found by the walk is used", {}, false, {}, std::nullopt},
        {"VL_DIR is the user's choice and is not checked", {planted}, true, planted, planted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempTree tree;
        tree.add_file(planted + "/server.js");
        tree.add_file(own + "/server.js");
        fs::create_directories(tree.root() / "prog" / "bin");
        fs::create_directories(tree.root() / "home" / "proj" / "src");

        std::vector<fs::path> foreign;
        for (const auto& f : row.foreign) foreign.push_back(tree.root() / f);
        std::vector<fs::path> asked;
        DiscoveryInputs in;
        in.program_folder = tree.root() / "prog" / "bin";
        in.current_folder = tree.root() / "home" / "proj" / "src";
        const NativeText vl_dir = row.vl_dir ? (tree.root() / *row.vl_dir).native() : NativeText();
        in.env = [&](std::string_view name) -> std::optional<NativeText> {
            if (name == "VL_DIR" && row.vl_dir) return vl_dir;
            return std::nullopt;
        };
        if (row.check_given) {
            in.only_user_or_system_can_change = [&](const fs::path& start, const fs::path& below,
                                                    const fs::path& file) -> Result<platform::HeldFolder> {
                fs::path step = start;
                for (const auto& name : below / file) {
                    step /= name;
                    asked.push_back(step);
                    if (std::find(foreign.begin(), foreign.end(), step) != foreign.end())
                        return fail(step.string() + " is foreign");
                }
                return platform::HeldFolder{};
            };
        }
        ServerDirSearch search;
        auto dir = find_server_dir(in, search);
        // Each candidate passed over is named once, with the check's reason.
        std::vector<fs::path> skipped;
        for (const auto& s : search.skipped) {
            skipped.push_back(s.folder);
            EXPECT_NE(s.why.find(" is foreign"), std::string::npos) << s.why;
        }
        std::vector<fs::path> expected_skipped;
        if (row.check_given && !row.vl_dir) {
            const bool planted_foreign = std::any_of(row.foreign.begin(), row.foreign.end(), [&](const std::string& f) {
                return f.rfind("Brellium", 0) == 0;
            });
            const bool own_foreign = std::any_of(row.foreign.begin(), row.foreign.end(), [&](const std::string& f) {
                return f.rfind("home/", 0) == 0;
            });
            if (planted_foreign) expected_skipped.push_back(tree.root() / planted);
            if (planted_foreign && own_foreign) expected_skipped.push_back(tree.root() / own);
        }
        EXPECT_EQ(skipped, expected_skipped);
        if (!row.found) {
            ASSERT_FALSE(dir.ok()) << *dir;
            EXPECT_EQ(dir.message(), kDirNotFound);
            EXPECT_FALSE(search.held.has_value());
            continue;
        }
        ASSERT_TRUE(dir.ok()) << dir.message();
        EXPECT_EQ(*dir, tree.root() / *row.found);
        // A folder found by the walk comes held; the user's choice does not.
        EXPECT_EQ(search.held.has_value(), !row.vl_dir.has_value());
        if (row.vl_dir) {
            EXPECT_TRUE(asked.empty());
        } else if (row.foreign.empty()) {
            // Every step of the chosen candidate was asked about.
            for (const char* step : {"Brellium", "Brellium/Tools", "Brellium/Tools/velmora",
                                     "Brellium/Tools/velmora/server.js"})
                EXPECT_NE(std::find(asked.begin(), asked.end(), tree.root() / step), asked.end()) << step;
        }
    }
}

TEST(DiscoveryTest, TheFailureSentenceForASkippedFolderNamesTheLog) {
    const fs::path log = fs::path("data") / "velmora.log";
    EXPECT_EQ(skipped_server_dir_sentence(log),
              " A folder with server.js was skipped because another account can change it; details: " +
                  native_text_for_display(log.native()) + ".");
}

#ifndef _WIN32
// Names that are not Unicode text: VL_NODE and VL_DIR then count as unset,
// while PATH is used as raw bytes.
TEST(DiscoveryTest, NonUnicodeValuesOfVlVariablesCountAsUnset) {
    TempTree tree;
    const std::string odd = "odd\xff";
    tree.add_file(odd + "/node");
    tree.add_file(odd + "/server.js");
    tree.add_file("bin/node");
    tree.add_file("res/velmora/server.js");

    DiscoveryInputs in;
    in.rules = HostRules::posix;
    const std::string odd_path = (tree.root() / odd).string();
    const std::string bin = (tree.root() / "bin").string();
    in.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "VL_NODE") return odd_path + "/node";
        if (name == "VL_DIR") return odd_path;
        if (name == "PATH") return bin;
        return std::nullopt;
    };
    in.resource_folder = tree.root() / "res";
    auto node = find_node(in);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(*node, tree.root() / "bin" / "node");
    auto dir = find_server_dir(in);
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, tree.root() / "res" / "velmora");

    // As a PATH entry the same bytes work.
    in.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "PATH") return odd_path;
        return std::nullopt;
    };
    node = find_node(in);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(*node, tree.root() / odd / "node");
}

// Under POSIX a node that cannot be executed is passed over, wherever it
// stands in the search, so a working one later is found.
TEST(DiscoveryTest, ANodeThatCannotBeExecutedIsNoHit) {
    struct Row {
        const char* name;
        std::vector<std::string> plain;       // non-executable files
        std::vector<std::string> executable;  // executable files
        const char* path;                     // PATH, {root} expanded
        std::optional<std::string> found;     // relative to the root; nothing: not found
    };
    const Row rows[] = {
        {"VL_NODE", {"custom/node"}, {"bin/node"}, "{root}/bin", "bin/node"},
        {"program folder", {"prog/node"}, {"bin/node"}, "{root}/bin", "bin/node"},
        {"resource folder", {"res/node/node"}, {"bin/node"}, "{root}/bin", "bin/node"},
        {"earlier PATH entry", {"a/node"}, {"b/node"}, "{root}/a:{root}/b", "b/node"},
        {"empty PATH entry", {"cwd/node"}, {"b/node"}, ":{root}/b", "b/node"},
        {"only plain files", {"a/node", "prog/node"}, {}, "{root}/a", std::nullopt},
        {"executable first", {"b/node"}, {"a/node"}, "{root}/a:{root}/b", "a/node"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempTree tree;
        for (const auto& f : row.plain) tree.add_file(f, false);
        for (const auto& f : row.executable) tree.add_file(f, true);
        fs::create_directories(tree.root() / "cwd");
        fs::current_path(tree.root() / "cwd");
        DiscoveryInputs in;
        in.rules = HostRules::posix;
        const std::string path = tree.expand(row.path);
        const std::string vl_node = (tree.root() / "custom" / "node").string();
        in.env = [&](std::string_view name) -> std::optional<std::string> {
            if (name == "PATH") return path;
            if (name == "VL_NODE") return vl_node;
            return std::nullopt;
        };
        in.program_folder = tree.root() / "prog";
        in.resource_folder = tree.root() / "res";
        auto node = find_node(in);
        if (!row.found) {
            // The fixed locations may hold a real node on this machine.
            if (node) {
                EXPECT_TRUE(node->is_absolute() && node->string().rfind(tree.root().string(), 0) != 0) << *node;
            }
            continue;
        }
        ASSERT_TRUE(node.ok()) << node.message();
        EXPECT_EQ(*node, tree.root() / *row.found);
    }
}

TEST(DiscoveryTest, LinksAreFollowed) {
    TempTree tree;
    tree.add_file("real/node");
    fs::create_directories(tree.root() / "a");
    fs::create_directories(tree.root() / "b");
    fs::create_symlink(tree.root() / "real" / "node", tree.root() / "a" / "node");
    fs::create_symlink(tree.root() / "missing", tree.root() / "b" / "node");
    DiscoveryInputs in;
    in.rules = HostRules::posix;
    const std::string path = (tree.root() / "b").string() + ":" + (tree.root() / "a").string();
    in.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "PATH") return path;
        return std::nullopt;
    };
    auto node = find_node(in);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(*node, tree.root() / "a" / "node");  // the dangling link in b is no hit
}
#endif

#ifdef _WIN32
// UTF-16 that is not text (an unpaired surrogate): VL_NODE and VL_DIR then
// count as unset, while PATH, ProgramFiles and LOCALAPPDATA entries and the
// --vl-dir value become paths unit for unit, never U+FFFD.
TEST(DiscoveryTest, UnpairedSurrogatesMakeVlVariablesUnsetAndReachPathsUnaltered) {
    TempTree tree;
    tree.add_file("bin/node.exe");
    tree.add_file("res/velmora/server.js");
    const std::wstring odd = std::wstring(L"odd") + wchar_t(0xD800) + L"x";  // a lone high surrogate
    const fs::path odd_folder = tree.root() / odd;
    const std::wstring bin = (tree.root() / "bin").native();

    DiscoveryInputs in;
    in.rules = HostRules::windows;
    in.resource_folder = tree.root() / "res";
    in.env = [&](std::string_view name) -> std::optional<NativeText> {
        if (name == "VL_NODE") return (odd_folder / L"node.exe").native();
        if (name == "VL_DIR") return odd_folder.native();
        if (name == "PATH") return odd_folder.native() + L";" + bin;
        if (name == "ProgramFiles" || name == "LOCALAPPDATA") return odd_folder.native();
        return std::nullopt;
    };
    const std::vector<fs::path> expected{odd_folder / L"node.exe",
                                         tree.root() / "bin" / "node.exe",
                                         odd_folder / L"nodejs" / L"node.exe",
                                         odd_folder / L"Programs" / L"nodejs" / L"node.exe",
                                         odd_folder / L"nodejs" / L"node.exe",
                                         odd_folder / L"Programs" / L"nodejs" / L"node.exe"};
    auto candidates = node_candidates(in);
    // VL_NODE is not among them; the first is the resource folder's.
    ASSERT_EQ(candidates.size(), expected.size() + 1);
    EXPECT_EQ(candidates[0], tree.root() / "res" / "node" / "node.exe");
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(candidates[i + 1].native(), expected[i].native()) << i;
    auto node = find_node(in);
    ASSERT_TRUE(node.ok()) << node.message();
    EXPECT_EQ(*node, tree.root() / "bin" / "node.exe");

    // VL_DIR unset: --vl-dir decides, its value taken as it is.
    in.args = {L"velmora.exe", L"--vl-dir", odd_folder.native()};
    auto dir = find_server_dir(in);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.message(), "--vl-dir has no server.js: " + path_to_utf8(tree.root()) + "\\odd\xEF\xBF\xBDx");
    in.args.clear();
    dir = find_server_dir(in);
    ASSERT_TRUE(dir.ok()) << dir.message();
    EXPECT_EQ(*dir, tree.root() / "res" / "velmora");
}
#endif

TEST(DiscoveryTest, FixedLocationsPerPlatform) {
    DiscoveryInputs in;
    in.rules = HostRules::posix;
    EXPECT_EQ(fixed_node_locations(in), (std::vector<fs::path>{"/usr/local/bin/node", "/usr/bin/node"}));

    in.rules = HostRules::windows;
    in.env = [](std::string_view name) -> std::optional<NativeText> {
        if (name == "LOCALAPPDATA") return native("L");
        return std::nullopt;
    };
    EXPECT_EQ(fixed_node_locations(in), (std::vector<fs::path>{fs::path("L") / "nodejs" / "node.exe",
                                                                fs::path("L") / "Programs" / "nodejs" / "node.exe"}));
    in.env = [](std::string_view) -> std::optional<NativeText> { return std::nullopt; };
    EXPECT_TRUE(fixed_node_locations(in).empty());
}

}  // namespace
}  // namespace velmora::launcher
