#include "common/callback_answer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(CallbackAnswer, ARunIsYesADropIsNoAndTheFirstAnswerStands) {
    {
        CallbackAnswer answer;
        auto run = answer.callback();
        auto copy = run;
        copy();
        run = nullptr;
        copy = nullptr;  // dropped after the run: still yes
        EXPECT_TRUE(answer.wait());
    }
    {
        CallbackAnswer answer;
        std::vector<std::function<void()>> waiting{answer.callback()};
        auto kept = waiting;  // a copy outlives the first drop
        waiting.clear();
        kept.clear();
        EXPECT_FALSE(answer.wait());
    }
}

// The waiting thread wakes up for either answer given on another thread.
TEST(CallbackAnswer, AnotherThreadsAnswerEndsTheWait) {
    for (const bool run : {true, false}) {
        CallbackAnswer answer;
        std::thread giver([callback = answer.callback(), run]() mutable {
            if (run) callback();
            callback = nullptr;
        });
        EXPECT_EQ(answer.wait(), run);
        giver.join();
    }
}

}  // namespace
}  // namespace velmora
