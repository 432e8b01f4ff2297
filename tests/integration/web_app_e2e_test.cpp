// End to end: the real program under a private Xvfb with a private home,
// running tests/integration/web_app_server, whose page acts as a web app
// and reports what it sees back to that server. Native effects are read
// from the outside: files on disk, the argv a stand-in xdg-open records,
// and the notices through the VL_TEST_NOTICE_LOG hook.
#include <algorithm>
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

    void launch(const std::string& mode, const std::vector<std::string>& extra_env = {}) {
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
        env.push_back("VL_TEST_FIND_LOG=" + find_log().string());
        env.push_back("FIXTURE_MODE=" + mode);
        env.push_back("FIXTURE_RECORD=" + record_file().string());
        env.push_back("FIXTURE_BROWSER_LOG=" + browser_log().string());
        env.push_back("FIXTURE_TOKEN=" + token_);
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
        env.push_back("GSETTINGS_BACKEND=memory");
        env.push_back("NO_AT_BRIDGE=1");
        for (const auto& e : extra_env_) env.push_back(e);
        for (const auto& e : extra_env) env.push_back(e);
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
    // The cookies a request carried other than the window's velmora_token,
    // in order ("a=1; b=2").
    static std::string cookies_besides_token(const json& request) {
        std::string kept;
        std::stringstream all(request["cookie"].get<std::string>());
        for (std::string part; std::getline(all, part, ';');) {
            part.erase(0, part.find_first_not_of(' '));
            if (part.empty() || part.rfind("velmora_token=", 0) == 0) continue;
            kept += (kept.empty() ? "" : "; ") + part;
        }
        return kept;
    }
    std::vector<int> ports_started() const {
        std::vector<int> ports;
        for (auto& r : records_where([](const json& r) { return r["event"] == "start"; })) ports.push_back(r["port"]);
        return ports;
    }

    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void ask_to_close() {
        const std::string w = window();
        ASSERT_FALSE(w.empty()) << "no Velmora window";
        ASSERT_EQ(run_and_wait({kCloseWindow.string(), w}, {"DISPLAY=" + display_->name()}), 0);
    }
    bool still_running() const { return app_ > 0 && waitpid(app_, nullptr, WNOHANG) == 0; }
    // Types into the page's text box: the user's words, and the user
    // interaction an engine wants before it puts a leave/stay question.
    void type_words(const std::string& words) {
        const std::string w = window();
        ASSERT_FALSE(w.empty());
        ASSERT_TRUE(xdotool("windowfocus --sync " + w));
        ASSERT_TRUE(xdotool("mousemove --window " + w + " 300 100 click 1"));
        ASSERT_TRUE(xdotool("type --delay 20 '" + words + "'"));
        ASSERT_TRUE(wait_until(20s, [&] {
            auto r = reports("input");
            return !r.empty() && r.back()["value"] == words;
        })) << out();
    }
    // True once the page has sent `more` heartbeats after the first `after`.
    bool beats_after_within(std::size_t after, std::size_t more, std::chrono::milliseconds limit) {
        return wait_until(limit, [&] { return reports("alive").size() >= after + more; });
    }

    fs::path record_file() const { return root_ / "records.jsonl"; }
    fs::path notice_log() const { return root_ / "notices.log"; }
    fs::path browser_log() const { return root_ / "browser.log"; }
    fs::path find_log() const { return root_ / "find.log"; }
    std::vector<std::string> find_states() const { return read_lines(find_log()); }
    fs::path data_folder() const { return home_ / "data" / kIdentifier; }
    std::string out() const { return read_file(root_ / "velmora.out"); }

    static inline std::unique_ptr<PrivateDisplay> display_;
    std::string token_;
    std::vector<std::string> extra_env_;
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
    EXPECT_EQ(cookies_besides_token(requests("/")[0]), "");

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
    EXPECT_EQ(cookies_besides_token(pages[1]), "login=kept");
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
    // A last click on "help" as the witness: the browser starts in the order
    // of the page's requests, so once this one has arrived, a stray start
    // for anything before it would have too.
    ASSERT_TRUE(xdotool("mousemove --window " + w + " 200 " + std::to_string(30 + 60 * 5) + " click 1"));
    ASSERT_TRUE(wait_until(20s, [&] { return read_lines(browser_log()).size() >= 3; })) << read_file(browser_log());
    ASSERT_TRUE(wait_until(20s, [&] { return reports("click").size() > targets.size(); }));

    // Exactly the outside addresses the user asked for, normalised, once per
    // click, as one argument; nothing for what the page did on its own.
    auto started = read_lines(browser_log());
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"argc=1 [http://example.org/open%20path]",
                                                 "argc=1 [https://example.com/help?x=1#top]",
                                                 "argc=1 [https://example.com/help?x=1#top]"}));
    // The page is still the same document; the same-window link was refused.
    auto clicks = reports("click");
    EXPECT_EQ(clicks.back()["id"], "help");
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

// The browser keys, once the page has declined them: each reload key loads
// the page again (the ones without the cache ask the server for a fresh
// copy), Ctrl+F opens the find bar, which counts and steps through the
// matches, and Ctrl+P the print dialog. A page that takes Ctrl+F itself keeps
// it.
TEST_F(WebAppE2ETest, ReloadFindAndPrintKeysActWhenThePageLeavesThemAlone) {
    launch("keys");
    ASSERT_TRUE(wait_until(90s, [&] { return reports("page").size() == 1; })) << out();
    const std::string w = window();
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(xdotool("windowfocus --sync " + w));

    struct Reload {
        const char* key;
        bool bypass_cache;
    };
    for (const Reload& r : {Reload{"F5", false}, Reload{"ctrl+r", false}, Reload{"shift+F5", true},
                            Reload{"ctrl+shift+r", true}}) {
        SCOPED_TRACE(r.key);
        const std::size_t loads = reports("page").size();
        ASSERT_TRUE(xdotool(std::string("key ") + r.key));
        ASSERT_TRUE(wait_until(20s, [&] { return reports("page").size() == loads + 1; }));
        auto pages = requests("/");
        ASSERT_EQ(pages.size(), loads + 1);
        EXPECT_EQ(pages.back()["cache"] == "no-cache", r.bypass_cache) << pages.back().dump();
    }

    // In the page's editor, Ctrl+F is the page's. Then F5, which comes
    // after it through the same path, shows that the key was dealt with.
    ASSERT_TRUE(xdotool("mousemove --window " + w + " 200 30 click 1"));
    ASSERT_TRUE(xdotool("key ctrl+f"));
    ASSERT_TRUE(wait_until(20s, [&] { return !reports("editor-find").empty(); }));
    const std::size_t loads = reports("page").size();
    ASSERT_TRUE(xdotool("key F5"));
    ASSERT_TRUE(wait_until(20s, [&] { return reports("page").size() == loads + 1; }));
    EXPECT_TRUE(find_states().empty()) << read_file(find_log());

    // Elsewhere the find bar opens; "apple" is there three times, in either
    // case; Enter and Shift+Enter step through them, round the end.
    ASSERT_TRUE(xdotool("key ctrl+f"));
    ASSERT_TRUE(wait_until(20s, [&] { return find_states() == std::vector<std::string>{"open"}; }))
        << read_file(find_log());
    ASSERT_TRUE(xdotool("type apple"));
    ASSERT_TRUE(wait_until(20s, [&] { return !find_states().empty() && find_states().back() == "1 of 3"; }))
        << read_file(find_log());
    for (const char* key : {"Return", "Return", "Return", "shift+Return"}) ASSERT_TRUE(xdotool(std::string("key ") + key));
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(wait_until(20s, [&] { return find_states().back() == "closed"; })) << read_file(find_log());
    auto states = find_states();
    ASSERT_GE(states.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(states.end() - 6, states.end()),
              (std::vector<std::string>{"1 of 3", "2 of 3", "3 of 3", "1 of 3", "3 of 3", "closed"}));
    EXPECT_TRUE(reports("editor-find").size() == 1);

    // Ctrl+P: the print dialog, which Esc closes.
    ASSERT_TRUE(xdotool("key ctrl+p"));
    std::string dialog;
    ASSERT_TRUE(wait_until(30s, [&] {
        dialog = find_window_titled(display_->name(), "Print");
        return !dialog.empty();
    }));
    ASSERT_TRUE(xdotool("windowfocus --sync " + dialog + " key Escape"));
    ASSERT_TRUE(wait_until(20s, [&] { return find_window_titled(display_->name(), "Print").empty(); }));
    EXPECT_EQ(requests("/").size(), loads + 1);  // nothing of this reloaded the page
    EXPECT_EQ(close_and_wait(), 0);
}

// A new window to the server's own pages, by a link or by script, loads in
// the program's one window; nothing goes to the browser.
TEST_F(WebAppE2ETest, NewWindowsToTheServersOwnPagesOpenInTheSameWindow) {
    launch("newwin");
    ASSERT_TRUE(wait_until(90s, [&] { return reports("page").size() == 1; })) << out();
    const std::string w = window();
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(xdotool("mousemove --window " + w + " 200 30 click 1"));  // target="_blank"
    ASSERT_TRUE(wait_until(20s, [&] { return reports("page").size() == 2; }));
    ASSERT_TRUE(xdotool("mousemove --window " + w + " 200 90 click 1"));  // window.open
    ASSERT_TRUE(wait_until(20s, [&] { return reports("page").size() == 3; }));

    auto pages = reports("page");
    EXPECT_EQ(pages[0]["path"], "/");
    EXPECT_EQ(pages[1]["path"], "/second");
    EXPECT_EQ(pages[2]["path"], "/third");
    EXPECT_EQ(requests("/second").size(), 1u);
    EXPECT_EQ(requests("/third").size(), 1u);
    EXPECT_TRUE(read_lines(browser_log()).empty());
    // Still the program's only window.
    EXPECT_EQ(first_output_line("DISPLAY=" + display_->name() + " xdotool search --onlyvisible --name . | wc -l"), "1");
    EXPECT_EQ(close_and_wait(), 0);
}

// The server's secret reaches the server in its environment and the window
// as an HttpOnly cookie: every request of the page carries it, no script of
// the page can read it.
TEST_F(WebAppE2ETest, ThePagesRequestsCarryTheServersSecretWhichNoScriptCanRead) {
    launch("token");
    ASSERT_TRUE(wait_until(90s, [&] { return !reports("cookies").empty(); })) << out();
    auto starts = records_where([](const json& r) { return r["event"] == "start"; });
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_TRUE(starts[0]["token"].is_string()) << "no VL_TOKEN";
    const std::string secret = starts[0]["token"];
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    EXPECT_EQ(starts[0]["nodeEnv"], "production");
    for (const auto& arg : starts[0]["argv"]) EXPECT_EQ(arg.get<std::string>().find(secret), std::string::npos);

    for (const char* path : {"/", "/api"}) {
        SCOPED_TRACE(path);
        auto made = requests(path);
        ASSERT_FALSE(made.empty());
        for (const auto& r : made) EXPECT_EQ(r["cookie"], "velmora_token=" + secret);
    }
    EXPECT_EQ(reports("cookies")[0]["seen"], "") << "document.cookie shows the secret";
    // The readiness probes carried it too; one probe without it is the
    // check whether the server refuses such requests (this one does not).
    auto probes = records_where([](const json& r) {
        return r["event"] == "request" && r["ua"].get<std::string>().empty();
    });
    ASSERT_GE(probes.size(), 2u);
    EXPECT_EQ(probes.front()["cookie"], "velmora_token=" + secret);
    EXPECT_EQ(probes.back()["cookie"], "");
    const std::string log = read_file(data_folder() / "velmora.log");
    EXPECT_NE(log.find("warning: the server also answered a request without the velmora_token cookie"),
              std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << "the secret is in velmora.log";
    EXPECT_EQ(close_and_wait(), 0);
}

// runtime.json names a port that a listener outside the server's process
// tree holds: Velmora sends it nothing, says so once in velmora.log, keeps
// waiting, and shows the server's own page once runtime.json names it.
TEST_F(WebAppE2ETest, ASquatterOnThePortGetsNoRequestAndItsPageIsNeverShown) {
    AnsweringListener squatter;  // this test process: no part of the server's tree
    ASSERT_NE(squatter.port(), 0);
    extra_env_.push_back("FIXTURE_SQUATTER_PORT=" + std::to_string(squatter.port()));
    launch("squatter");
    ASSERT_TRUE(wait_until(90s, [&] { return !reports("cookies").empty(); })) << out();
    EXPECT_EQ(squatter.connections(), 0);
    EXPECT_EQ(records_where([](const json& r) { return r["event"] == "switched"; }).size(), 1u);
    EXPECT_FALSE(requests("/").empty());
    const std::string log = read_file(data_folder() / "velmora.log");
    const std::string line = "readiness probe not sent to http://127.0.0.1:" + std::to_string(squatter.port()) +
                             "/: the port is held by pid " + std::to_string(getpid());
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged more than once: " << log;
    EXPECT_EQ(close_and_wait(), 0);
    EXPECT_EQ(squatter.connections(), 0);
}

}  // namespace

namespace {

TEST_F(WebAppE2ETest, APageWithUnsavedWordsHoldsTheCloseStayKeepsItRunningLeaveCloses) {
    launch("unsaved");
    ASSERT_TRUE(wait_until(90s, [&] { return !reports("page").empty(); })) << out();
    const std::string instance = reports("page")[0]["instance"];
    type_words("unsaved words");

    // The close asks the page; its handler runs and the engine's question
    // appears (the page's heartbeat stops while it is on screen).
    ask_to_close();
    ASSERT_TRUE(wait_until(30s, [&] { return reports("beforeunload").size() == 1; })) << out();
    // "Stay" (Escape): the same page keeps running, with its words and its
    // server. The report can come before the question is drawn, so Escape
    // is pressed until the page runs on (before the question it only
    // reaches the page).
    const std::size_t beats = reports("alive").size();
    ASSERT_TRUE(wait_until(30s, [&] {
        xdotool("key Escape");
        return beats_after_within(beats, 5, 1s);
    })) << "the page did not run on after Stay";
    EXPECT_TRUE(still_running());
    EXPECT_EQ(reports("alive").back()["instance"], instance);
    EXPECT_EQ(requests("/").size(), 1u);
    EXPECT_FALSE(token_processes(token_).empty()) << "the server was stopped";

    // Closed again: the question again; "Leave" (Return) closes at once.
    ask_to_close();
    ASSERT_TRUE(wait_until(30s, [&] { return reports("beforeunload").size() == 2; })) << out();
    // Return answers "Leave" (before the question it only adds a line).
    int raw = 0;
    bool reaped = false;
    const auto ended = [&] {
        reaped = reaped || waitpid(app_, &raw, WNOHANG) == app_;
        return reaped;
    };
    ASSERT_TRUE(wait_until(30s, [&] {
        if (ended()) return true;
        xdotool("key Return");
        return wait_until(1s, ended);
    })) << "still running after Leave";
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    app_ = -1;
    EXPECT_TRUE(wait_until(10s, [&] { return token_processes(token_).empty(); }));
}

// A page that never answers (its script never returns) cannot hold the
// close: the window goes (WebKit's own bound on the page's answer, or ours
// of 3 s), and the server with it.
TEST_F(WebAppE2ETest, APageThatNeverAnswersDoesNotHoldTheClose) {
    launch("hung");
    ASSERT_TRUE(wait_until(90s, [&] { return reports("alive").size() >= 9; })) << out();
    // The heartbeat stops: the page spins.
    EXPECT_FALSE(beats_after_within(reports("alive").size(), 3, 2s)) << "the page did not hang";
    ask_to_close();
    int raw = 0;
    ASSERT_TRUE(wait_until(60s, [&] { return waitpid(app_, &raw, WNOHANG) == app_; })) << "still running";
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    EXPECT_TRUE(wait_until(10s, [&] { return token_processes(token_).empty(); }));
}

// The inspector's page runs in a web process of its own: one more
// WebKitWebProcess of this run is the witness that it opened (attached to
// the window or in one of its own).
TEST_F(WebAppE2ETest, TheInspectorOpensOnlyWithVlDevtools) {
    auto web_processes = [&] {
        std::size_t n = 0;
        for (pid_t pid : velmora::testing_support::processes_with_environment_entry("FIXTURE_TOKEN=" + token_))
            if (read_file("/proc/" + std::to_string(pid) + "/comm").rfind("WebKitWebProces", 0) == 0) ++n;
        return n;
    };
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "VL_DEVTOOLS=1" : "no VL_DEVTOOLS");
        std::error_code ec;
        fs::remove(record_file(), ec);
        launch("keylog", on ? std::vector<std::string>{"VL_DEVTOOLS=1"} : std::vector<std::string>{});
        ASSERT_TRUE(wait_until(90s, [&] { return !reports("page").empty(); })) << out();
        const std::string w = window();
        ASSERT_TRUE(xdotool("windowfocus --sync " + w));
        ASSERT_TRUE(xdotool("mousemove --window " + w + " 300 400 click 1"));
        const std::size_t before = web_processes();
        ASSERT_GT(before, 0u);
        ASSERT_TRUE(xdotool("key F12"));
        // A later key reaches the page in either case: F12 has been handled.
        ASSERT_TRUE(xdotool("key x"));
        ASSERT_TRUE(wait_until(20s, [&] {
            auto k = reports("key");
            return !k.empty() && k.back()["key"] == "x";
        }));
        bool f12_seen = false;
        for (const auto& k : reports("key")) f12_seen = f12_seen || k["key"] == "F12";
        if (on) {
            EXPECT_FALSE(f12_seen) << "F12 went to the page";
            EXPECT_TRUE(wait_until(30s, [&] { return web_processes() > before; })) << "no inspector process";
        } else {
            EXPECT_TRUE(f12_seen) << "F12 was taken although the inspector is off";
            EXPECT_EQ(web_processes(), before);
        }
        EXPECT_EQ(close_and_wait(), 0);
    }
}

}  // namespace
