// The server-folder search with this system's real ownership check: a
// Brellium/Tools/velmora that another account planted above the program is
// passed over, and the user's own project is used. Planting another
// account's folder needs root; the test skips without it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "launcher/server_dir_discovery.h"
#include "platform/file_owner.h"
#include "support/temp_folder.h"

namespace velmora::launcher {
namespace {

namespace fs = std::filesystem;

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
    in.only_user_or_system_can_change = platform::only_user_or_system_can_change;

    auto before = find_server_dir(in);
    ASSERT_TRUE(before.ok()) << before.message();
    EXPECT_EQ(*before, tree.path() / "Brellium" / "Tools" / "velmora");

    ASSERT_EQ(chown((tree.path() / "Brellium").c_str(), 4242, 4242), 0);
    auto after = find_server_dir(in);
    ASSERT_TRUE(after.ok()) << after.message();
    EXPECT_EQ(*after, tree.path() / "home" / "proj" / "Brellium" / "Tools" / "velmora");

    // The same folder named by the user is taken as it is.
    const std::string planted = (tree.path() / "Brellium" / "Tools" / "velmora").string();
    in.env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "VL_DIR") return planted;
        return std::nullopt;
    };
    auto chosen = find_server_dir(in);
    ASSERT_TRUE(chosen.ok()) << chosen.message();
    EXPECT_EQ(chosen->string(), planted);
}

}  // namespace
}  // namespace velmora::launcher
