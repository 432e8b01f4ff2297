#include "main/update_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "config/app_config.h"

namespace velmora::updates {
namespace {

using nlohmann::json;

const char* const kRealKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";

// The settings as the program's assembly reads them: none without an
// "updater" entry; settings that do not read stop the assembly, so the gate
// is never asked (here: it sees none).
std::shared_ptr<const UpdateSettings> settings_as_assembled(const json& plugins) {
    if (!plugins.is_object() || !plugins.contains("updater")) return nullptr;
    auto read = settings_for_assembly(plugins["updater"]);
    if (!read) return nullptr;
    return std::make_shared<const UpdateSettings>(std::move(*read));
}

TEST(UpdateGate, Table) {
    struct Case { const char* name; bool opt_out; json plugins; bool checks; };
    const Case cases[] = {
        {"real key", false, {{"updater", {{"pubkey", kRealKey}}}}, true},
        {"opted out", true, {{"updater", {{"pubkey", kRealKey}}}}, false},
        {"no updater entry", false, json::object(), false},
        {"no plugin settings", false, nullptr, false},
        {"updater not an object", false, {{"updater", "pubkey"}}, false},
        {"no pubkey", false, {{"updater", {{"endpoints", json::array()}}}}, false},
        {"pubkey a number", false, {{"updater", {{"pubkey", 42}}}}, false},
        {"pubkey null", false, {{"updater", {{"pubkey", nullptr}}}}, false},
        {"pubkey empty", false, {{"updater", {{"pubkey", ""}}}}, false},
        {"pubkey only spaces", false, {{"updater", {{"pubkey", "   "}}}}, false},
        {"pubkey only Unicode white space", false, {{"updater", {{"pubkey", "\r\n\xE3\x80\x80\xC2\xA0"}}}}, false},
        {"placeholder as built", false, {{"updater", {{"pubkey", "REPLACE_AT_BUILD__VL_UPDATER_PUBLIC_KEY"}}}}, false},
        {"placeholder alone", false, {{"updater", {{"pubkey", "REPLACE_AT_BUILD"}}}}, false},
        {"placeholder with trailing space", false, {{"updater", {{"pubkey", "REPLACE_AT_BUILD  "}}}}, false},
        // Only the untrimmed key is compared with the placeholder.
        {"space before the placeholder", false, {{"updater", {{"pubkey", " REPLACE_AT_BUILD_KEY"}}}}, true},
        {"placeholder cut short", false, {{"updater", {{"pubkey", "REPLACE_AT_BUIL"}}}}, true},
        {"placeholder in lower case", false, {{"updater", {{"pubkey", "replace_at_build_key"}}}}, true},
    };
    for (const Case& c : cases) {
        auto settings = settings_as_assembled(c.plugins);
        EXPECT_EQ(should_check_for_updates(c.opt_out, settings.get()), c.checks) << c.name;
    }
}

TEST(UpdateGate, TheBuiltConfigurationDoesNotCheck) {
    auto built = config::build_configuration();
    ASSERT_TRUE(built.ok()) << built.message();
    auto settings = settings_as_assembled(built->record.plugins);
    ASSERT_TRUE(settings) << "the built configuration has readable update settings";
    EXPECT_FALSE(should_check_for_updates(false, settings.get()));
}

// What start_update_check does to the process: a stopped gate starts no
// thread; an open one starts exactly one.
class GateThreads : public ::testing::Test {
protected:
    static std::size_t thread_count() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
        return n;
    }

    launcher::AppContext context(const json& plugins) {
        config::CompiledConfig cfg;
        cfg.record.identifier = "com.tarrowind.velmora.gate-test";
        cfg.record.plugins = plugins;
        // The handle is never used before the 12-second wait is over.
        auto settings = settings_as_assembled(plugins);
        return launcher::AppContext{platform::AppHandle(nullptr),
                                    std::make_shared<const config::CompiledConfig>(std::move(cfg)), nullptr,
                                    settings};
    }
    void TearDown() override { unsetenv(kNoUpdateCheckVariable); }
};

TEST_F(GateThreads, OptOutEvenWhenEmpty) {
    setenv(kNoUpdateCheckVariable, "", 1);
    const std::size_t before = thread_count();
    start_update_check(context({{"updater", {{"pubkey", kRealKey}}}}));
    EXPECT_EQ(thread_count(), before);
}

TEST_F(GateThreads, PlaceholderKeyStartsNothing) {
    unsetenv(kNoUpdateCheckVariable);
    const std::size_t before = thread_count();
    start_update_check(context({{"updater", {{"pubkey", "REPLACE_AT_BUILD__VL_UPDATER_PUBLIC_KEY"}}}}));
    EXPECT_EQ(thread_count(), before);
}

// In a child process that ends at once: the thread, which sleeps 12 s and
// then uses the application handle (null here), must never wake, however
// slowly this process would end on a loaded machine.
TEST_F(GateThreads, RealKeyStartsTheUpdateThread) {
    unsetenv(kNoUpdateCheckVariable);
    const auto settings = context({{"updater", {{"pubkey", kRealKey}}}});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::size_t before = thread_count();
        start_update_check(settings);
        _exit(thread_count() == before + 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not exactly one thread more after the start";
}

}  // namespace
}  // namespace velmora::updates
