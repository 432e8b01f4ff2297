// The server-folder search with this system's real ownership check: a
// Brellium/Tools/velmora that another account planted above the program is
// passed over and named with the reason, the user's own project is used,
// and the server starts in the folder that was checked even when its path
// names another by then. Planting another account's folder needs root; that
// test skips without it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher/server_dir_discovery.h"
#include "platform/file_owner.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace velmora::launcher {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ServerDirOwnership, AFolderPlantedByAnotherAccountIsPassedOver) {
    if (geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    testing_support::TempFolder tree("vl-planted-");
    // /tree/prog/bin holds the program; /tree/Brellium is reached first
    // through its chain; the user works in /tree/home/proj/src.
    for (const char* file : {"Brellium/Tools/velmora/server.js", "home/proj/Brellium/Tools/velmora/server.js"}) {
        fs::create_directories((tree.path() / file).parent_path());
        std::ofstream(tree.path() / file) << "";
    }
    fs::create_directories(tree.path() / "prog" / "bin");
    fs::create_directories(tree.path() / "home" / "proj" / "src");

    DiscoveryInputs in;
    in.program_folder = tree.path() / "prog" / "bin";
    in.current_folder = tree.path() / "home" / "proj" / "src";
    in.only_user_or_system_can_change = platform::hold_if_only_user_or_system_can_change;

    ServerDirSearch search;
    auto before = find_server_dir(in, search);
    ASSERT_TRUE(before.ok()) << before.message();
    EXPECT_EQ(*before, tree.path() / "Brellium" / "Tools" / "velmora");
    EXPECT_TRUE(search.skipped.empty());

    ASSERT_EQ(chown((tree.path() / "Brellium").c_str(), 4242, 4242), 0);
    auto after = find_server_dir(in, search);
    ASSERT_TRUE(after.ok()) << after.message();
    EXPECT_EQ(*after, tree.path() / "home" / "proj" / "Brellium" / "Tools" / "velmora");
    ASSERT_EQ(search.skipped.size(), 1u);
    EXPECT_EQ(search.skipped[0].folder, tree.path() / "Brellium" / "Tools" / "velmora");
    EXPECT_EQ(search.skipped[0].why, (tree.path() / "Brellium").string() + " is owned by another account (uid 4242)");

    // The same folder named by the user is taken as it is.
    const std::string planted = (tree.path() / "Brellium" / "Tools" / "velmora").string();
    in.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "VL_DIR") return planted;
        return std::nullopt;
    };
    auto chosen = find_server_dir(in, search);
    ASSERT_TRUE(chosen.ok()) << chosen.message();
    EXPECT_EQ(chosen->string(), planted);
}

// The swap: between the check and the start, the checked folder is moved
// away and another one put at its path. The child started with the hold
// reads the checked server.js; started by the path alone it would read
// the other one (the row without the hold shows the test can tell).
TEST(ServerDirOwnership, ASwapBetweenCheckAndStartRunsNothingForeign) {
    for (bool with_hold : {true, false}) {
        SCOPED_TRACE(with_hold ? "started in the held folder" : "started by the path");
        testing_support::TempFolder tree("vl-swapped-");
        const fs::path velmora = tree.path() / "Brellium" / "Tools" / "velmora";
        fs::create_directories(velmora);
        std::ofstream(velmora / "server.js") << "checked\n";
        fs::create_directories(tree.path() / "work");

        DiscoveryInputs in;
        in.current_folder = tree.path() / "work";
        in.only_user_or_system_can_change = platform::hold_if_only_user_or_system_can_change;
        ServerDirSearch search;
        auto found = find_server_dir(in, search);
        ASSERT_TRUE(found.ok()) << found.message();
        ASSERT_TRUE(search.held.has_value());

        fs::rename(velmora, tree.path() / "checked");
        fs::create_directories(velmora);
        std::ofstream(velmora / "server.js") << "foreign\n";

        const fs::path log = tree.path() / "out.log";
        auto out = platform::open_for_append(log);
        ASSERT_TRUE(out.ok()) << out.message();
        auto err = platform::duplicate_file(*out);
        ASSERT_TRUE(err.ok()) << err.message();
        platform::ChildSpec spec{"/bin/cat", {"server.js"}, *found, {}};
        if (with_hold) spec.held_working_folder = &*search.held;
        auto child = platform::spawn_child(spec, *out, *err);
        ASSERT_TRUE(child.ok()) << child.message();
        for (int i = 0; i < 2000; ++i) {
            auto status = child->try_wait();
            ASSERT_TRUE(status.ok()) << status.message();
            if (*status) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        child->kill_and_wait();
        EXPECT_EQ(read_all(log), with_hold ? "checked\n" : "foreign\n");
    }
}

}  // namespace
}  // namespace velmora::launcher
