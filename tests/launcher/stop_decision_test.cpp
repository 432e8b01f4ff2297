#include <gtest/gtest.h>

#include "launcher/stop_decision.h"

namespace velmora::launcher {
namespace {

TEST(StopDecisionTest, RuntimePidIsEndedOnlyWhenItIsAnotherProcess) {
    constexpr std::uint32_t kOwn = 500;
    struct Case {
        std::uint32_t pid;
        std::optional<std::uint32_t> child;
        bool end;
    };
    const Case cases[] = {
        {4242, 4242, false},        // the child itself: gone already
        {4243, 4242, true},         // a grandchild the child started
        {4243, std::nullopt, true}, // no child this run: a server left from an earlier one
        {0, 4242, false},
        {1, 4242, false},
        {1, std::nullopt, false},
        {kOwn, 4242, false},
        {kOwn, std::nullopt, false},
        {2, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(should_end_runtime_pid(c.pid, c.child, kOwn, true), c.end);
        // Without the instance lock the file may be another instance's.
        EXPECT_FALSE(should_end_runtime_pid(c.pid, c.child, kOwn, false));
    }
}

}  // namespace
}  // namespace velmora::launcher
