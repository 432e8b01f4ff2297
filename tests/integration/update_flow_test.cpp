// The update flow with the application's real steps: the update client asks a
// local HTTP endpoint, the check time lands in the data folder and the prompt
// and notice appear as real dialogs under Xvfb.
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include "gui_probe.h"
#include "updates/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using namespace vl_gui_test;
namespace fs = std::filesystem;

// Serves a folder on 127.0.0.1 and prints the port it took.
const std::string kServer = std::string(VL_SOURCE_DIR) + "/tests/support/static_file_server.py";

class UpdateFlow : public GuiProbeTest {
protected:
    void SetUp() override {
        GuiProbeTest::SetUp();
        std::random_device rd;
        root = fs::temp_directory_path() / ("vl-flow-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root / "www");
        data_folder = root / "data" / "com.tarrowind.velmora";
        fs::create_directories(data_folder);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server = spawn({"python3", kServer, (root / "www").string()}, fds[1]);
        close(fds[1]);
        ASSERT_GT(server, 0);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        ASSERT_FALSE(line.empty()) << "the HTTP server did not start";
        base = "http://127.0.0.1:" + line;

        const std::string entry = R"({"linux-x86_64": {"url": ")" + base + R"(/velmora-9.9.9.bin", "signature": "c2ln"}})";
        write("newer.json", R"({"version": "v9.9.9", "notes": "\n  Faster start.\n", "platforms": )" + entry + "}");
        write("older.json", R"({"version": "0.1.0", "platforms": )" + entry + "}");
    }
    void TearDown() override {
        GuiProbeTest::TearDown();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        unsetenv("XDG_DATA_HOME");
        unsetenv("VL_TEST_NOTICE_LOG");
        fs::remove_all(root);
    }

    void write(const std::string& name, const std::string& text) { std::ofstream(root / "www" / name) << text; }

    std::optional<std::uint64_t> recorded() const {
        std::ifstream in(data_folder / "last-update-check", std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
        return std::stoull(text);
    }
    static std::uint64_t now() {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }
    void expect_recorded_now(std::uint64_t before) const {
        auto at = recorded();
        ASSERT_TRUE(at.has_value()) << "no check-time record";
        EXPECT_GE(*at, before);
        EXPECT_LE(*at, now());
    }
    // velmora.log's lines without their time stamps.
    std::vector<std::string> logged() const {
        std::vector<std::string> lines;
        std::ifstream in(data_folder / "velmora.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }
    void run(const std::string& manifest, bool window = false) {
        std::vector<std::string> args = {VL_UPDATE_FLOW_PROBE, base + "/" + manifest};
        if (window) args.push_back("--window");
        start(args);
    }

    fs::path root, data_folder;
    std::string base;
    pid_t server = -1;
};

TEST_F(UpdateFlow, NoUpdateIsRecordedQuietly) {
    const auto before = now();
    run("older.json");
    EXPECT_EQ(finish(), "flow ended\n");
    expect_recorded_now(before);
    EXPECT_EQ(logged(), std::vector<std::string>{"update check: no update"});
}

TEST_F(UpdateFlow, FailedCheckRecordsNothing) {
    run("missing.json");
    EXPECT_EQ(finish(), "flow ended\n");
    EXPECT_FALSE(recorded().has_value());
    // Quiet for the user, but the log says why.
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("update check failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("404"), std::string::npos) << lines[0];
}

// A valid, newer manifest (3 MB, under the size cap) with one ignored member
// nested 1,500,000 arrays deep: the check fails quietly and the program goes
// on, rather than recursing through the member until the stack runs out.
TEST_F(UpdateFlow, AManifestNestedTooDeepFailsTheCheckQuietly) {
    const std::string entry = R"({"linux-x86_64": {"url": ")" + base + R"(/velmora-9.9.9.bin", "signature": "c2ln"}})";
    write("deep.json", R"({"version": "v9.9.9", "platforms": )" + entry + R"(, "ignored": )" +
                           std::string(1'500'000, '[') + std::string(1'500'000, ']') + "}");
    run("deep.json");
    EXPECT_EQ(finish(), "flow ended\n");
    EXPECT_FALSE(recorded().has_value());
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("update check failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("nest deeper than 64 levels"), std::string::npos) << lines[0];
}

TEST_F(UpdateFlow, LaterEndsTheFlowAfterRecording) {
    const auto before = now();
    run("newer.json");
    const std::string box = find_box("Update available");
    ASSERT_FALSE(box.empty());
    expect_recorded_now(before);  // written before the prompt was shown
    press(box, "Escape");
    EXPECT_EQ(finish(), "flow ended\n");
}

TEST_F(UpdateFlow, FailedDownloadShowsTheNotice) {
    run("newer.json");
    const std::string prompt = find_box("Update available");
    ASSERT_FALSE(prompt.empty());
    press(prompt, "Return");
    // The package is not on the server: a 404.
    const std::string notice = find_box("Update");
    ASSERT_FALSE(notice.empty());
    press(notice, "Return");
    EXPECT_EQ(finish(), "flow ended\n");
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "update check: 9.9.9 offered");
    EXPECT_EQ(lines[1].rfind("update prompt answered: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("update download failed: ", 0), 0u) << lines[2];
}

// "Install and restart", then a download that trickles: its progress shows
// in the window's notice with Cancel; Cancel ends the flow with nothing
// changed (no notice box, no install, no restart), writes the check time
// again and says so in velmora.log.
TEST_F(UpdateFlow, CancelDuringASlowDownloadChangesNothingAndHoldsTheOfferBack) {
    velmora::testing::ScriptedServer slow;
    // 4000 bytes, one every 25 ms: far longer than the test waits.
    ASSERT_TRUE(slow.start({{"/velmora-9.9.9.bin", {{"trickle", 4000}, {"every_ms", 25}}}})) << slow.error;
    const std::string entry =
        R"({"linux-x86_64": {"url": ")" + slow.http_url("/velmora-9.9.9.bin") + R"(", "signature": "c2ln"}})";
    write("slow.json", R"({"version": "9.9.9", "platforms": )" + entry + "}");
    const fs::path notices = root / "notices.log";
    setenv("VL_TEST_NOTICE_LOG", notices.c_str(), 1);

    run("slow.json", /*window=*/true);
    const std::string prompt = find_box("Update available");
    ASSERT_FALSE(prompt.empty());
    // The record the prompt's check wrote is put back to the epoch: only a
    // new write can bring it to the present.
    std::ofstream(data_folder / "last-update-check", std::ios::trunc) << "0";
    press(prompt, "Return");

    std::vector<std::string> shown;
    for (int i = 0; i < 600 && shown.empty(); ++i) {  // up to 30 s
        std::ifstream in(notices);
        for (std::string line; std::getline(in, line);) shown.push_back(line);
        if (shown.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(shown.empty()) << "no progress notice";
    EXPECT_TRUE(std::regex_match(shown[0], std::regex(R"(Downloading the update: \d+ % \(0\.0 of 0\.0 MB\))"))) << shown[0];

    const auto before = now();
    ASSERT_EQ(kill(probe, SIGUSR1), 0);  // the notice's Cancel
    // No notice box waits for an answer: the flow ends by itself.
    EXPECT_EQ(finish(), "flow ended\n");
    expect_recorded_now(before);
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "update check: 9.9.9 offered");
    EXPECT_EQ(lines[1], "update prompt answered: Install and restart");
    EXPECT_EQ(lines[2], "update download cancelled by the user: nothing was changed, the server keeps running, and the "
                        "update is offered again in 20 hours at the earliest");
    EXPECT_EQ(slow.requested_paths(), std::vector<std::string>{"/velmora-9.9.9.bin"});
}

}  // namespace
