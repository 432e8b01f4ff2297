// The restart after exit: the program runs its exit handling and then
// starts itself again, as the same process, with the same arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "gui_session.h"

namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Restart, ExitHandlingRunsThenTheProgramStartsAgainWithTheSameArguments) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    TempFolder home;
    const std::string marker = home.path() + "/marker";
    Child probe({VL_RESTART_PROBE, marker, "a b", "", "--x=|y"}, gui_environment(x, home));
    auto status = probe.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the probe did not end; marker: " << testing::PrintToString(lines_of(marker));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

    // exec keeps the process: the same pid in both runs.
    const std::string pid = std::to_string(probe.pid());
    const std::string run = "run " + pid + " [a b] [] [--x=|y]";
    EXPECT_EQ(lines_of(marker), (std::vector<std::string>{run, "exit " + pid, run, "exit " + pid}));
}

}  // namespace
