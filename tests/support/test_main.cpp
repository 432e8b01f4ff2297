// The main of every GoogleTest program of the project.
//
// CTest counts a test as skipped whenever its output holds "[  SKIPPED ]",
// whatever the exit status. GoogleTest prints exactly that for every test of
// a suite whose SetUpTestSuite failed or threw (and for every test when a
// global environment's set-up failed), so a broken fixture would pass as a
// harmless skip. Such tests are reported as failed here instead; a test that
// skips itself (GTEST_SKIP) in a run without failures stays a skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace {

bool set_up_failed(const testing::TestInfo& test) {
    const auto* unit = testing::UnitTest::GetInstance();
    if (unit->ad_hoc_test_result().Failed()) return true;
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto* suite = unit->GetTestSuite(i);
        if (std::string_view(suite->name()) == test.test_suite_name()) return suite->ad_hoc_test_result().Failed();
    }
    return false;
}

// Forwards everything to GoogleTest's own printer, except that a test skipped
// because its set-up failed is printed as failed, and the closing summary of
// a failed run does not list such tests as skipped.
class SetUpFailuresFail final : public testing::TestEventListener {
public:
    explicit SetUpFailuresFail(testing::TestEventListener* printer) : printer_(printer) {}

    void OnTestProgramStart(const testing::UnitTest& unit) override { printer_->OnTestProgramStart(unit); }
    void OnTestIterationStart(const testing::UnitTest& unit, int iteration) override {
        printer_->OnTestIterationStart(unit, iteration);
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& unit) override { printer_->OnEnvironmentsSetUpStart(unit); }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& unit) override { printer_->OnEnvironmentsSetUpEnd(unit); }
    void OnTestSuiteStart(const testing::TestSuite& suite) override { printer_->OnTestSuiteStart(suite); }
    void OnTestStart(const testing::TestInfo& test) override { printer_->OnTestStart(test); }
    void OnTestPartResult(const testing::TestPartResult& result) override { printer_->OnTestPartResult(result); }
    void OnTestEnd(const testing::TestInfo& test) override {
        if (test.result()->Skipped() && set_up_failed(test)) {
            std::printf("[  FAILED  ] %s.%s (not run: the set-up before it failed)\n", test.test_suite_name(),
                        test.name());
            std::fflush(stdout);
            ++not_run_;
            return;
        }
        printer_->OnTestEnd(test);
    }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override { printer_->OnTestSuiteEnd(suite); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest& unit) override {
        printer_->OnEnvironmentsTearDownStart(unit);
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& unit) override { printer_->OnEnvironmentsTearDownEnd(unit); }
    void OnTestIterationEnd(const testing::UnitTest& unit, int iteration) override {
        if (not_run_ == 0) {
            printer_->OnTestIterationEnd(unit, iteration);
            return;
        }
        std::printf("[==========] %d tests ran; %d could not run because a set-up failed.\n",
                    unit.test_to_run_count(), not_run_);
        std::printf("[  FAILED  ] the run failed (set-up failures are printed above).\n");
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const testing::UnitTest& unit) override { printer_->OnTestProgramEnd(unit); }

private:
    std::unique_ptr<testing::TestEventListener> printer_;
    int not_run_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    if (auto* printer = listeners.default_result_printer()) {
        listeners.Release(printer);
        listeners.Append(new SetUpFailuresFail(printer));
    }
    return RUN_ALL_TESTS();
}
