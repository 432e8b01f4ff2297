// End to end: the real program under a private Xvfb with a private home,
// running tests/integration/web_app_server, whose page acts as a web app
// and reports what it sees back to that server. Native effects are read
// from the outside: files on disk, the argv a stand-in xdg-open records,
// and the notices through the VL_TEST_NOTICE_LOG hook.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher_e2e_support.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace vl_e2e;

const fs::path kVelmora = VL_VELMORA_EXE;
const fs::path kCloseWindow = VL_CLOSE_WINDOW_EXE;
const fs::path kServerDir = fs::path(VL_SOURCE_DIR) / "tests" / "integration" / "web_app_server";
const std::string kIdentifier = "com.tarrowind.velmora";

class WebAppE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = std::make_unique<PrivateDisplay>(); }
    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
        std::random_device rd;
        token_ = std::to_string(rd()) + std::to_string(rd());
        root_ = fs::temp_directory_path() / ("vl-webapp-" + token_);
        home_ = root_ / "home";
        for (const char* d : {"config", "data", "cache", "run", "bin"}) fs::create_directories(home_ / d);
        fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The user's Downloads folder, as xdg-user-dirs records it.
        std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        // The default browser's stand-in: records each start's arguments.
        std::ofstream(home_ / "bin" / "xdg-open")
            << "#!/bin/sh\nline=\"argc=$#\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
               "printf '%s\\n' \"$line\" >> \"$FIXTURE_BROWSER_LOG\"\n";
        fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
    }
    void TearDown() override {
        if (app_ > 0) {  // a failed test: do not leave the program running
            kill(app_, SIGKILL);
            waitpid(app_, nullptr, 0);
        }
        for (pid_t p : token_processes(token_)) kill(p, SIGKILL);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void launch(const std::string& mode) {
        std::vector<std::string> env = base_environment();
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + (home_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.push_back("DISPLAY=" + display_->name());
        env.push_back("HOME=" + home_.string());
        env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
        env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
        env.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
        env.push_back("VL_DIR=" + kServerDir.string());
        env.push_back("VL_TEST_NOTICE_LOG=" + notice_log().string());
        env.push_back("FIXTURE_MODE=" + mode);
        env.push_back("FIXTURE_RECORD=" + record_file().string());
        env.push_back("FIXTURE_BROWSER_LOG=" + browser_log().string());
        env.push_back("FIXTURE_TOKEN=" + token_);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
        env.push_back("GSETTINGS_BACKEND=memory");
        env.push_back("NO_AT_BRIDGE=1");
        app_ = spawn_process({kVelmora.string()}, env, root_ / "velmora.out");
        ASSERT_GT(app_, 0);
    }

    std::string window() const {
        std::string w;
        wait_until(60s, [&] {
            w = find_velmora_window(display_->name());
            return !w.empty();
        });
        return w;
    }

    int close_and_wait() {
        const std::string w = window();
        EXPECT_FALSE(w.empty()) << "no Velmora window";
        if (w.empty()) return -1;
        EXPECT_EQ(run_and_wait({kCloseWindow.string(), w}, {"DISPLAY=" + display_->name()}), 0);
        int status = wait_exit(app_, 60s);
        app_ = -1;
        return status;
    }

    // Runs xdotool against the private display; true when it succeeded.
    bool xdotool(const std::string& args) const {
        return std::system(("DISPLAY=" + display_->name() + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::vector<json> records_where(const std::function<bool(const json&)>& pred) const {
        std::vector<json> out;
        for (auto& r : read_json_lines(record_file()))
            if (pred(r)) out.push_back(r);
        return out;
    }
    // The page's reports of one kind, in order.
    std::vector<json> reports(const std::string& event) const {
        std::vector<json> out;
        for (auto& r : records_where([](const json& r) { return r["event"] == "report"; }))
            if (r["report"]["event"] == event) out.push_back(r["report"]);
        return out;
    }
    // Requests the window made (the launcher's readiness probe sends no
    // user agent).
    std::vector<json> requests(const std::string& path) const {
        return records_where([&](const json& r) {
            return r["event"] == "request" && r["path"] == path &&
                   r["ua"].get<std::string>().find("WebKit") != std::string::npos;
        });
    }
    std::vector<int> ports_started() const {
        std::vector<int> ports;
        for (auto& r : records_where([](const json& r) { return r["event"] == "start"; })) ports.push_back(r["port"]);
        return ports;
    }

    fs::path record_file() const { return root_ / "records.jsonl"; }
    fs::path notice_log() const { return root_ / "notices.log"; }
    fs::path browser_log() const { return root_ / "browser.log"; }
    fs::path data_folder() const { return home_ / "data" / kIdentifier; }
    std::string out() const { return read_file(root_ / "velmora.out"); }

    static inline std::unique_ptr<PrivateDisplay> display_;
    std::string token_;
    fs::path root_, home_;
    pid_t app_ = -1;
};

// A listener on 127.0.0.1:port, closed with the object.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A port a server has just let go of may still have connections in
        // TIME_WAIT; servers bind it regardless, and so does this.
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 1) == 0;
    }
    ~PortHolder() { close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

TEST_F(WebAppE2ETest, LoginCookieStorageAndZoomSurviveARestartOnTheSamePort) {
    launch("state");
    ASSERT_TRUE(wait_until(90s, [&] { return !reports("written").empty(); })) << out();
    auto first = reports("state");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0]["local"].is_null());
    EXPECT_TRUE(first[0]["idb"].is_null());
    EXPECT_EQ(first[0]["width"], 1440);
    EXPECT_EQ(requests("/")[0]["cookie"], "");

    // Zoom in twice with the keyboard (125 %), out once with Ctrl + wheel
    // (110 %); the page sees its width in CSS pixels shrink.
    const std::string w = window();
    ASSERT_TRUE(xdotool("windowfocus --sync " + w));
    ASSERT_TRUE(xdotool("mousemove --window " + w + " 700 400"));
    ASSERT_TRUE(xdotool("key ctrl+plus"));
    ASSERT_TRUE(xdotool("key ctrl+plus"));
    EXPECT_TRUE(wait_until(20s, [&] {
        auto r = reports("resize");
        return !r.empty() && r.back()["width"] == 1152;  // 1440 / 1.25
    }));
    ASSERT_TRUE(xdotool("keydown ctrl click 5 keyup ctrl"));
    EXPECT_TRUE(wait_until(20s, [&] {
        auto r = reports("resize");
        return !r.empty() && r.back()["width"] == 1309;  // 1440 / 1.1
    }));
    EXPECT_EQ(close_and_wait(), 0);

    launch("state");
    ASSERT_TRUE(wait_until(90s, [&] { return reports("state").size() == 2; })) << out();
    const json second = reports("state")[1];
    EXPECT_EQ(second["local"], "compact");
    EXPECT_EQ(second["idb"], json({{"note", "kept"}}));
    EXPECT_EQ(second["width"], 1309);
    // The cookie came back to the server with the page request.
    auto pages = requests("/");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1]["cookie"], "login=kept");
    EXPECT_TRUE(reports("written").size() == 1) << "the second start found everything and wrote nothing";
    EXPECT_EQ(close_and_wait(), 0);

    // One origin, so one set of stores: the same port both times.
    auto ports = ports_started();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0], 0);
    EXPECT_EQ(ports[0], ports[1]);

    // Everything in folders named after the identifier; nothing in the
    // engine's default places named after the executable.
    EXPECT_TRUE(fs::exists(data_folder() / "webview" / "cookies.sqlite"));
    EXPECT_TRUE(fs::exists(home_ / "cache" / kIdentifier / "webview"));
    EXPECT_FALSE(fs::exists(home_ / "data" / "velmora"));
    EXPECT_FALSE(fs::exists(home_ / "cache" / "velmora"));
}

// The app's data lives under the kept port's origin: a run that finds the
// port busy uses another one without keeping it, says so, and the next
// start is back on the kept port with the data saved before.
TEST_F(WebAppE2ETest, ABusyKeptPortIsNotReplacedTheRunSaysSoAndTheNextStartFindsTheData) {
    launch("state");
    ASSERT_TRUE(wait_until(90s, [&] { return !reports("written").empty(); })) << out();
    EXPECT_EQ(close_and_wait(), 0);
    auto ports = ports_started();
    ASSERT_EQ(ports.size(), 1u);
    const auto kept = static_cast<std::uint16_t>(ports[0]);
    EXPECT_EQ(read_file(data_folder() / "last-port"), std::to_string(kept) + "\n");
    EXPECT_TRUE(read_lines(notice_log()).empty());

    {
        // Now another program (this test) holds it.
        PortHolder holder(kept);
        ASSERT_TRUE(holder.ok());
        launch("state");
        ASSERT_TRUE(wait_until(90s, [&] { return reports("state").size() == 2; })) << out();
        ports = ports_started();
        ASSERT_EQ(ports.size(), 2u);
        EXPECT_NE(ports[1], kept);
        EXPECT_NE(ports[1], 0);
        EXPECT_TRUE(reports("state")[1]["local"].is_null()) << "another origin, other storage";
        const std::string holder_name = fs::read_symlink("/proc/self/exe").filename().string();
        const std::string notice = "Port " + std::to_string(kept) + ", where Velmora keeps this app's data, is in use by " +
                                   holder_name + ". This run uses another port: data saved now will not appear at the next start.";
        ASSERT_TRUE(wait_until(30s, [&] { return !read_lines(notice_log()).empty(); })) << out();
        EXPECT_EQ(read_lines(notice_log()), std::vector<std::string>{notice});
        EXPECT_EQ(read_file(data_folder() / "last-port"), std::to_string(kept) + "\n") << "the kept port was replaced";
        EXPECT_EQ(close_and_wait(), 0);
    }

    launch("state");
    ASSERT_TRUE(wait_until(90s, [&] { return reports("state").size() == 3; })) << out();
    ports = ports_started();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[2], kept);
    EXPECT_EQ(reports("state")[2]["local"], "compact") << "the data saved at the first start is back";
    EXPECT_EQ(read_lines(notice_log()).size(), 1u);
    EXPECT_EQ(close_and_wait(), 0);
}

TEST_F(WebAppE2ETest, DownloadsLandInDownloadsUnderNewNamesWithANoticeAndThePageStays) {
    const fs::path downloads = home_ / "Downloads";
    fs::create_directories(downloads);
    std::ofstream(downloads / "report.csv") << "older report\n";

    launch("download");
    ASSERT_TRUE(wait_until(90s, [&] { return read_lines(notice_log()).size() >= 3; }))
        << out() << read_file(notice_log());
    const auto notices = read_lines(notice_log());
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0], "report (1).csv saved in " + downloads.string());
    EXPECT_EQ(notices[1], "report (2).csv saved in " + downloads.string());
    EXPECT_EQ(notices[2].rfind("Could not download broken.csv: ", 0), 0u) << notices[2];

    EXPECT_EQ(read_file(downloads / "report.csv"), "older report\n");
    EXPECT_EQ(read_file(downloads / "report (1).csv"), "id,value\n1,fresh\n");
    EXPECT_EQ(read_file(downloads / "report (2).csv"), "id,value\n1,fresh\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"report (1).csv", "report (2).csv", "report.csv"}));
    EXPECT_FALSE(fs::exists(home_ / "report.csv"));

    // The page that asked is still the one shown: it keeps reporting, and
    // was loaded once.
    const std::string instance = reports("page").at(0)["instance"];
    const std::size_t alive = reports("alive").size();
    ASSERT_TRUE(wait_until(10s, [&] { return reports("alive").size() > alive + 2; }));
    EXPECT_EQ(reports("alive").back()["instance"], instance);
    EXPECT_EQ(requests("/").size(), 1u);
    EXPECT_EQ(close_and_wait(), 0);
}

TEST_F(WebAppE2ETest, OnlyAUsersClickOnAnOutsideLinkOpensTheBrowserOnce) {
    launch("links");
    ASSERT_TRUE(wait_until(90s, [&] { return !reports("hostile-done").empty(); })) << out();
    const std::string instance = reports("page").at(0)["instance"];

    // Click each target in page order (60 px rows), waiting until the page
    // has seen the click.
    const std::string w = window();
    ASSERT_FALSE(w.empty());
    const std::vector<std::string> targets = {"file", "custom", "loopback", "javascript", "same", "help", "open", "ping"};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        ASSERT_TRUE(xdotool("mousemove --window " + w + " 200 " + std::to_string(30 + 60 * i) + " click 1"));
        ASSERT_TRUE(wait_until(20s, [&] {
            for (const auto& c : reports("click"))
                if (c["id"] == targets[i]) return true;
            return false;
        }));
    }
    ASSERT_TRUE(wait_until(20s, [&] { return read_lines(browser_log()).size() >= 2; })) << read_file(browser_log());
    std::this_thread::sleep_for(1s);  // a stray extra start would show by now

    // Exactly the two outside addresses the user asked for, normalised, once
    // each, as one argument; nothing for what the page did on its own.
    EXPECT_EQ(read_lines(browser_log()), (std::vector<std::string>{"argc=1 [https://example.com/help?x=1#top]",
                                                                   "argc=1 [http://example.org/open%20path]"}));
    // The page is still the same document; the same-window link was refused.
    auto clicks = reports("click");
    EXPECT_EQ(clicks.back()["id"], "ping");
    EXPECT_EQ(clicks.back()["instance"], instance);
    EXPECT_EQ(requests("/").size(), 1u);
    EXPECT_TRUE(requests("/other").empty());
    EXPECT_EQ(close_and_wait(), 0);
}

TEST_F(WebAppE2ETest, TheServersPageAsksTheUserOnceForAPermissionPerRun) {
    launch("permission");
    ASSERT_TRUE(wait_until(90s, [&] { return !reports("page").empty(); })) << out();
    ASSERT_EQ(reports("page")[0]["supported"], "function");
    const std::string w = window();
    auto dialog_shown = [&] { return find_window_titled(display_->name(), "Permission request"); };

    // First request: the user is asked in a dialog and allows.
    ASSERT_TRUE(xdotool("mousemove --window " + w + " 200 30 click 1"));
    std::string dialog;
    ASSERT_TRUE(wait_until(30s, [&] {
        dialog = dialog_shown();
        return !dialog.empty();
    }));
    EXPECT_TRUE(reports("answer").empty());  // the page waits for the user
    ASSERT_TRUE(xdotool("windowfocus --sync " + dialog + " key alt+a"));
    ASSERT_TRUE(wait_until(30s, [&] { return reports("answer").size() == 1; }));
    EXPECT_EQ(reports("answer")[0]["result"], "granted");
    ASSERT_TRUE(wait_until(10s, [&] { return dialog_shown().empty(); }));

    // Asked again in the same run: answered at once from the user's choice.
    ASSERT_TRUE(xdotool("mousemove --window " + w + " 200 30 click 1"));
    ASSERT_TRUE(wait_until(30s, [&] { return reports("answer").size() == 2; }));
    EXPECT_EQ(reports("answer")[1]["result"], "granted");
    EXPECT_TRUE(dialog_shown().empty());
    EXPECT_EQ(close_and_wait(), 0);
}

}  // namespace
