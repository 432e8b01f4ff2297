// A test program whose fixtures cannot be set up, run by the check beside it
// (tests/CMakeLists.txt): the project's test main must report these tests as
// failed, never as skipped, or a broken fixture would pass in CTest.
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class ThrowingSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { throw std::runtime_error("the fixture's tool could not run"); }
};

TEST_F(ThrowingSetUp, NeverRuns) { SUCCEED(); }

class FailingSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FAIL() << "the fixture's server did not start"; }
};

TEST_F(FailingSetUp, NeverRuns) { SUCCEED(); }

TEST(SkipsItself, StaysASkip) { GTEST_SKIP() << "nothing to do here"; }

}  // namespace
