// The navigation guard in the real engine: what a page in the main window can
// and cannot reach, with a real HTTP server on 127.0.0.1 as the witness.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "probe_runner.h"

namespace {

using namespace velmora::testing;
using nlohmann::json;

// Answers every request with a small HTML page, or with the reply set for
// its path, and remembers the paths.
class LoopbackServer {
public:
    LoopbackServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    unsigned port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    // A page whose own script runs `script` once it has loaded.
    void page(const std::string& path, const std::string& title, const std::string& script) {
        const std::string body = "<!doctype html><title>" + title + "</title><p>" + title +
                                 "<script>addEventListener('load', () => { " + script + " });</script>";
        reply(path, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
    void redirect(const std::string& path, const std::string& location) {
        reply(path, "HTTP/1.1 302 Found\r\nLocation: " + location +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[2048];
            ssize_t n;
            while (request.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0)
                request.append(buf, n);
            auto first = request.substr(0, request.find("\r\n"));
            auto sp = first.find(' ');
            // WebKit may open a connection speculatively (preconnect) and
            // send nothing on it; only real requests count.
            if (sp == std::string::npos) {
                close(c);
                continue;
            }
            const std::string path = first.substr(sp + 1, first.rfind(' ') - sp - 1);
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                paths_.push_back(path);
                if (auto r = replies_.find(path); r != replies_.end()) reply = r->second;
            }
            if (reply.empty()) {
                const std::string body = "<!doctype html><title>server page</title><p>server";
                reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            }
            [[maybe_unused]] auto w = write(c, reply.data(), reply.size());
            close(c);
        }
    }
    void reply(const std::string& path, std::string text) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(text);
    }
    int fd_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::map<std::string, std::string> replies_;
};

std::string js_string(const std::string& s) { return json(s).dump(); }

class NavigationInTheEngine : public ::testing::Test {
protected:
    XServer x;
    TempFolder home;
    LoopbackServer server;
    // Another local service on another port: the window must never reach it.
    LoopbackServer witness;
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        ASSERT_NE(server.port(), 0u);
        ASSERT_NE(witness.port(), 0u);
    }

    // Addresses of the witness that a page could try: every *.localhost name
    // resolves to the loopback address, so the asset host with a port is
    // another way to write 127.0.0.1.
    std::vector<std::string> witness_addresses() const {
        const std::string w = std::to_string(witness.port());
        return {"http://velmora.localhost:" + w + "/asset-host", "https://velmora.localhost:" + w + "/asset-host-tls",
                "http://other.localhost:" + w + "/other-host", "http://localhost:" + w + "/localhost",
                "http://127.0.0.1:" + w + "/loopback"};
    }

    // Steps that open each of `pages` on the server in turn (the server's port
    // recorded, as after a start) and report where the window then is.
    std::vector<std::string> visit_steps(const std::vector<std::string>& pages, bool allow_all) const {
        std::vector<std::string> steps;
        if (allow_all) steps.push_back("--allow-all");
        steps.push_back("port=" + std::to_string(server.port()));
        steps.push_back("eval=1");
        for (const auto& page : pages) {
            steps.push_back("script=location.replace(" + js_string(server.url(page)) + ");");
            steps.push_back("wait=1500");
            steps.push_back("eval=[location.href, document.title]");
        }
        return steps;
    }
};

TEST_F(NavigationInTheEngine, RefusedTopLevelNavigationsLeaveTheStartPage) {
    const std::vector<std::string> targets = {
        "http://example.invalid/",
        "file:///etc/passwd",
        "data:text/html,outside",
        "about:blank#top",
        server.url("/no-port-recorded"),     // SERVER_PORT is still 0
        "https://127.0.0.1:" + std::to_string(server.port()) + "/",
    };
    std::vector<std::string> steps = {"eval=1"};
    for (const auto& t : targets) {
        steps.push_back("script=location.href = " + js_string(t) + ";");
        steps.push_back("wait=700");
        steps.push_back("eval=location.href");
    }
    steps.push_back("script=location.replace(" + js_string(server.url("/replace")) + ");");
    steps.push_back("wait=700");
    steps.push_back("eval=location.href");
    auto lines = run_probe(x, home, steps);
    auto values = eval_values(lines);
    ASSERT_EQ(values.size(), targets.size() + 2);
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_EQ(values[i], "velmora://localhost/index.html") << "after navigating to target " << i;
    // file: addresses are refused by WebKit itself before any policy question
    // (a velmora: page may not load local resources); the others reach the guard.
    auto asked = policy_uris(lines, "navigation");
    for (const auto& t : targets) {
        if (t.rfind("file:", 0) == 0) continue;
        EXPECT_NE(std::find(asked.begin(), asked.end(), t), asked.end()) << "the guard was never asked about " << t;
    }
    EXPECT_TRUE(server.paths().empty()) << "a refused navigation reached the server";
}

// The same navigation, allowed once SERVER_PORT names the server, and with a
// guard that allows everything: shows the refusals above are the guard's.
TEST_F(NavigationInTheEngine, TheServerIsReachedOnceItsPortIsRecorded) {
    const std::string target = server.url("/app?x=1");
    for (bool allow_all : {false, true}) {
        SCOPED_TRACE(allow_all ? "allow-all guard" : "real guard, port recorded");
        std::vector<std::string> steps;
        if (allow_all) steps.push_back("--allow-all");
        else steps.push_back("port=" + std::to_string(server.port()));
        steps.insert(steps.end(), {"eval=1", "script=window.location.replace(" + js_string(target) + ");", "wait=1500",
                                   "eval=[location.href, document.title, history.length]"});
        auto values = eval_values(run_probe(x, home, steps));
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[1], json::array({target, "server page", 1})) << "replace leaves no history entry";
    }
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/app?x=1", "/app?x=1"}));
}

// A page opens no second window: window.open returns null, and a
// window.open or new-window link to the server's own origin goes, if
// anywhere, into the window itself (whether a script's call counts as the
// user's is the engine's call, and it varies from run to run here;
// web_app_e2e_test clicks as a user and checks the load).
TEST_F(NavigationInTheEngine, PagesOpenNoWindows) {
    const std::string target = server.url("/popup");
    auto lines = run_probe(
        x, home,
        {"port=" + std::to_string(server.port()), "eval=1",
         "eval=String(window.open(" + js_string(target) + "))",
         "script=var a = document.createElement('a'); a.href = " + js_string(target) +
             "; a.target = '_blank'; document.body.appendChild(a); a.click();",
         "wait=1000", "windows", "eval=location.href"});
    auto values = eval_values(lines);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1], "null") << "window.open returned a window";
    // The link's load may still be on its way when the page is read: the
    // server's request log, with one window only, is the witness.
    EXPECT_TRUE(values[2] == "velmora://localhost/index.html" || values[2] == target) << values[2];
    int windows = -1;
    for (const auto& l : lines)
        if (l.contains("windows")) windows = l["windows"];
    EXPECT_EQ(windows, 1);
    const auto paths = server.paths();
    EXPECT_LE(paths.size(), 2u);
    for (const auto& path : paths) EXPECT_EQ(path, "/popup");
}

// WebKitGTK 4.1 asks the same decide-policy question for subframe loads and
// gives no way to tell them from top-level ones, so the frame guard judges
// both: a frame may show what the window itself may show, and the document
// a page writes into an <iframe srcdoc> itself, nothing else.
TEST_F(NavigationInTheEngine, SubframesAreJudgedLikeTheWindow) {
    const std::string outside = server.url("/in-a-frame");
    auto add_frame = [](const std::string& id, const std::string& src) {
        return "script=var f = document.createElement('iframe'); f.id = '" + id + "'; f.src = " + js_string(src) +
               "; document.body.appendChild(f);";
    };
    const std::string written =
        "script=var d = document.createElement('iframe'); d.id = 'written';"
        " d.srcdoc = '<p id=\"w\">written by the page</p>'; document.body.appendChild(d);";
    auto lines = run_probe(x, home,
                           {"eval=1", add_frame("out", outside), add_frame("own", "velmora://localhost/index.html"),
                            written, "wait=1500",
                            "eval=[document.getElementById('own').contentDocument.getElementById('title').textContent,"
                            " location.href,"
                            " (document.getElementById('written').contentDocument.getElementById('w') || {}).textContent]"});
    auto values = eval_values(lines);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1], json::array({"Starting Velmora...", "velmora://localhost/index.html", "written by the page"}));
    auto asked = policy_uris(lines, "navigation");
    EXPECT_NE(std::find(asked.begin(), asked.end(), outside), asked.end()) << "the frame's load was not judged";
    EXPECT_TRUE(server.paths().empty()) << "a frame loaded an address the window may not go to";
}

// A page of the server itself tries to take the window to another local
// service; the witness on another port must see nothing.
TEST_F(NavigationInTheEngine, AServerPageCannotLeaveForAnotherLocalPort) {
    const auto targets = witness_addresses();
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        pages.push_back("/go-" + std::to_string(i));
        server.page(pages.back(), "go " + std::to_string(i), "location.href = " + js_string(targets[i]) + ";");
    }
    auto lines = run_probe(x, home, visit_steps(pages, false));
    auto values = eval_values(lines);
    ASSERT_EQ(values.size(), pages.size() + 1);
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(values[i + 1], json::array({server.url(pages[i]), "go " + std::to_string(i)}))
            << "the window left the server page for " << targets[i];
    auto asked = policy_uris(lines, "navigation");
    for (const auto& t : targets)
        EXPECT_NE(std::find(asked.begin(), asked.end(), t), asked.end()) << "the guard was never asked about " << t;
    EXPECT_TRUE(witness.paths().empty()) << "a server page reached another local service: " << witness.paths().front();
}

// The server answers with a redirect to another local service.
TEST_F(NavigationInTheEngine, AServerRedirectCannotLeaveForAnotherLocalPort) {
    const auto targets = witness_addresses();
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        pages.push_back("/hop-" + std::to_string(i));
        server.redirect(pages.back(), targets[i]);
    }
    auto lines = run_probe(x, home, visit_steps(pages, false));
    auto values = eval_values(lines);
    ASSERT_EQ(values.size(), pages.size() + 1);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string where = values[i + 1].at(0);
        EXPECT_EQ(where.find(std::to_string(witness.port())), std::string::npos)
            << "the redirect to " << targets[i] << " was followed";
    }
    auto asked = policy_uris(lines, "navigation");
    for (const auto& t : targets)
        EXPECT_NE(std::find(asked.begin(), asked.end(), t), asked.end()) << "the guard was never asked about " << t;
    EXPECT_TRUE(witness.paths().empty()) << "a redirect reached another local service: " << witness.paths().front();
}

// The same page and the same redirect with a guard that allows everything:
// the witness is reachable that way, under the asset host's name too, so the
// two tests above would see a hole.
TEST_F(NavigationInTheEngine, TheWitnessIsReachableWithoutTheGuard) {
    const std::string w = std::to_string(witness.port());
    server.page("/go", "go", "location.href = " + js_string("http://velmora.localhost:" + w + "/by-page") + ";");
    server.redirect("/hop", "http://velmora.localhost:" + w + "/by-redirect");
    auto values = eval_values(run_probe(x, home, visit_steps({"/go", "/hop"}, true)));
    ASSERT_EQ(values.size(), 3u);
    auto seen = witness.paths();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/by-page"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/by-redirect"), seen.end());
}

}  // namespace
