// The probe against a real listener on the loopback interface that answers
// each connection with a scripted reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "launcher/server_probe.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace velmora::launcher {
namespace {

using namespace std::chrono_literals;

// Listens on [::] (IPv4 too) and serves connections one at a time.
class ScriptedServer {
public:
    // Each chunk goes out in its own send, with gap slept before every chunk after the first. hold
    // keeps the connection open after the last chunk, and with no chunks the connection is only
    // held and closed.
    struct Reply {
        std::vector<std::string> chunks;  // written one by one
        std::chrono::milliseconds gap{0};  // between chunks
        std::chrono::milliseconds hold{0};  // before closing
    };

    // Binding the zeroed address gives port 0, so the kernel picks a free port that getsockname
    // reports. If bind or listen fails, port_ stays 0 and no thread starts, which the tests catch
    // with ASSERT_NE on port().
    ScriptedServer() {
        fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int off = 0, on = 1;
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return;
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin6_port);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set first so serve does not loop again. Shutting down the listening socket makes a
    // blocked accept4 return an error, so serve returns and join can finish.
    ~ScriptedServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return port_; }
    // Takes effect from the next accepted connection, because serve copies reply_ only after it
    // has read that connection's request.
    void set_reply(Reply r) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(r);
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves one connection at a time, so a reply's gaps and hold delay every later connection.
    // The request is read until a blank line or until the peer closes or fails, and is recorded
    // even when incomplete.
    void serve() {
        while (!stop_) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            int on = 1;
            // With Nagle's delay off, each chunk leaves as soon as it is sent, so gap-separated
            // chunks reach the probe in separate receives.
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::string request;
            char buf[512];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                reply = reply_;
            }
            for (std::size_t i = 0; i < reply.chunks.size(); ++i) {
                if (i > 0) std::this_thread::sleep_for(reply.gap);
                // MSG_NOSIGNAL keeps a send to a peer that already closed, such as a probe that
                // read only its first bytes, from raising SIGPIPE in the test process.
                send(c, reply.chunks[i].data(), reply.chunks[i].size(), MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(reply.hold);
            close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Reply reply_;
    std::vector<std::string> requests_;
};

// One server serves all cases in turn. Readiness needs the first receive to begin with exactly
// "HTTP/1.1 200": twelve bytes, case-sensitive, HTTP/1.0 refused. Nothing after those twelve bytes
// is read, so "2000" passes, and a reply split 300 ms apart fails.
TEST(ServerProbeLinuxTest, OnlyAnHttp11StatusOf200InTheFirstReplyCounts) {
    ScriptedServer server;
    ASSERT_NE(server.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    struct Case {
        const char* name;
        ScriptedServer::Reply reply;
        bool ready;
    };
    const Case cases[] = {
        {"200", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, true},
        {"200 in twelve bytes", {{"HTTP/1.1 200"}}, true},
        {"HTTP/1.0 200", {{"HTTP/1.0 200 OK\r\n\r\n"}}, false},
        {"302", {{"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"}}, false},
        {"204", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, false},
        {"2000 is not 200 only by its first twelve bytes", {{"HTTP/1.1 2000"}}, true},
        {"lower case", {{"http/1.1 200 OK\r\n\r\n"}}, false},
        {"too short", {{"HTTP/1.1 20"}}, false},
        {"closed without a reply", {{}}, false},
        {"split reply: only the first receive counts", {{"HTTP/1.1 2", "00 OK\r\n\r\n"}, 300ms}, false},
        {"silence until the read time-out", {{}, 0ms, 900ms}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_reply(c.reply);
        EXPECT_EQ(server_answers(url), c.ready);
    }
}

// The path, query and fragment are sent verbatim, an empty path becomes "/", and Host carries the
// port as written in the url.
TEST(ServerProbeLinuxTest, SendsTheRequestAsWritten) {
    ScriptedServer server;
    server.set_reply({{"HTTP/1.1 200 OK\r\n\r\n"}});
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_TRUE(server_answers("http://" + host + "/app/?q=1#frag"));
    EXPECT_TRUE(server_answers("http://" + host));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /app/?q=1#frag HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(requests[1], "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

// Names and bracketed IPv6 literals resolve to the dual-stack listener. The count of two requests
// shows that the unresolvable host, the https url and the url without a port never sent one.
TEST(ServerProbeLinuxTest, NamesAndIPv6LiteralsAreResolved) {
    ScriptedServer server;
    server.set_reply({{"HTTP/1.1 200 OK\r\n\r\n"}});
    const std::string port = std::to_string(server.port());
    EXPECT_TRUE(server_answers("http://localhost:" + port + "/"));
    EXPECT_TRUE(server_answers("http://[::1]:" + port + "/"));
    EXPECT_FALSE(server_answers("http://no-such-host.invalid:" + port + "/"));
    EXPECT_FALSE(server_answers("https://127.0.0.1:" + port + "/"));
    EXPECT_FALSE(server_answers("http://127.0.0.1/"));  // no port
    EXPECT_EQ(server.requests().size(), 2u);
}

// free_port returns 0 on failure. A port it returns has no listener, so the connection is refused
// and the probe reports not ready.
TEST(ServerProbeLinuxTest, NothingListeningIsNotReady) {
    std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(server_answers("http://127.0.0.1:" + std::to_string(port) + "/"));
}

// The port is not kept bound by free_port, so the server child can bind it on loopback afterwards.
TEST(ServerProbeLinuxTest, FreePortCanBeBoundAfterwards) {
    std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

}  // namespace
}  // namespace velmora::launcher

// ---- the readiness probe goes only to a listener of the child's tree -------

namespace velmora::launcher {
namespace {

namespace fs = std::filesystem;

// A node server, started as the server child is (or one level further
// down, under a shell), that listens on 127.0.0.1:port, answers 200 and
// writes each request's Cookie header to `record`, one per line.
struct TreeServer {
    std::optional<platform::ChildProcess> child;
    fs::path record;
};

// Takes the last two arguments as port and record file, so it works both with node -e directly and
// under sh, where $0 carries the script. "listening" is written once the socket listens, and the
// test polls for that line before probing.
constexpr const char* kRecordingServer = R"JS(
const fs = require("fs");
const [port, record] = process.argv.slice(-2);
require("http").createServer((req, res) => {
  fs.appendFileSync(record, "cookie:" + (req.headers.cookie || "") + "\n");
  res.end("ok");
}).listen(Number(port), "127.0.0.1", () => fs.appendFileSync(record, "listening\n"));
)JS";

// Returns whatever the file holds; the poll below calls it before the record file exists.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The 64-byte token must reach the listener only as the velmora_token cookie, and only when the
// listener belongs to the child's process tree. Both the child itself and a grandchild are
// checked.
TEST(ServerProbeLinuxTest, TheChildsOwnListenerIsProbedWithTheCookie) {
    velmora::testing_support::TempFolder folder("vl-probe-");
    const std::string token(64, 'c');
    struct Case {
        const char* name;
        bool under_shell;  // the listener is a grandchild
    };
    for (const Case c : {Case{"the child listens", false}, Case{"a process the child started listens", true}}) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = free_port();
        ASSERT_NE(port, 0);
        const fs::path record = folder.path() / (std::string(c.under_shell ? "shell" : "direct") + ".txt");
        auto out = platform::open_for_append(folder.path() / "out.log");
        ASSERT_TRUE(out.ok());
        auto err = platform::duplicate_file(*out);
        ASSERT_TRUE(err.ok());
        platform::ChildSpec spec;
        if (c.under_shell) {
            spec.program = "/bin/sh";
            // The trailing "; exit 0" keeps sh from replacing itself with node, so node runs as a
            // grandchild of the spawned child.
            spec.args = {"-c", "node -e \"$0\" \"$1\" \"$2\"; exit 0", kRecordingServer, std::to_string(port),
                         record.string()};
        } else {
            spec.program = "/usr/bin/env";  // which execs node in its own place
            spec.args = {"node", "-e", kRecordingServer, std::to_string(port), record.string()};
        }
        spec.working_folder = folder.path();
        auto child = platform::spawn_child(spec, *out, *err);
        ASSERT_TRUE(child.ok()) << child.message();
        const bool listening = [&] {
            for (int i = 0; i < 1000; ++i) {
                if (read_text(record).find("listening") != std::string::npos) return true;
                std::this_thread::sleep_for(10ms);
            }
            return false;
        }();
        ASSERT_TRUE(listening) << read_text(folder.path() / "out.log");
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        // tree_id names the child's process tree, which the probe uses to tell whose listener
        // holds the port.
        const ProbeResult probe = probe_child_server(url, child->tree_id(), token);
        EXPECT_EQ(probe.kind, ProbeResult::Kind::answered) << probe.holder;
        // An exact match shows that a single request arrived, carrying the cookie.
        EXPECT_EQ(read_text(record), "listening\ncookie:velmora_token=" + token + "\n");
        child->kill_and_wait();
    }
}

// The squatter listens in this test process, outside the child's tree. Every loopback spelling of
// its port must be refused without sending the token, and holder must name this process's pid.
TEST(ServerProbeLinuxTest, AListenerOutsideTheChildsTreeReceivesNothing) {
    velmora::testing_support::TempFolder folder("vl-probe-");
    ScriptedServer squatter;  // this test process: not the child's
    squatter.set_reply({{"HTTP/1.1 200 OK\r\n\r\n"}});
    ASSERT_NE(squatter.port(), 0);
    auto out = platform::open_for_append(folder.path() / "out.log");
    ASSERT_TRUE(out.ok());
    auto err = platform::duplicate_file(*out);
    ASSERT_TRUE(err.ok());
    auto child = platform::spawn_child({"/bin/sh", {"-c", "sleep 30"}, folder.path(), {}}, *out, *err);
    ASSERT_TRUE(child.ok()) << child.message();
    const std::string port = std::to_string(squatter.port());
    for (const std::string& url : {"http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/",
                                  "http://[::1]:" + port + "/"}) {
        SCOPED_TRACE(url);
        const ProbeResult probe = probe_child_server(url, child->tree_id(), std::string(64, 'd'));
        EXPECT_EQ(probe.kind, ProbeResult::Kind::refused);
        EXPECT_NE(probe.holder.find("pid " + std::to_string(getpid())), std::string::npos) << probe.holder;
    }
    // An address that is not loopback is never connected to.
    const ProbeResult outside = probe_child_server("http://192.0.2.1:" + port + "/", child->tree_id(), "x");
    EXPECT_EQ(outside.kind, ProbeResult::Kind::refused);
    // No request reached the squatter, so neither the refused probes nor the non-loopback one ever
    // sent the token.
    EXPECT_TRUE(squatter.requests().empty());
    // The same listener, asked without the check, does answer: the refusal
    // above is the check's doing.
    EXPECT_TRUE(server_answers("http://127.0.0.1:" + port + "/"));
    child->kill_and_wait();
}

// silent is kept for a port with no listener at all, while refused means a listener outside the
// child's tree holds the port.
TEST(ServerProbeLinuxTest, NoListenerAtAllIsSilentNotRefused) {
    velmora::testing_support::TempFolder folder("vl-probe-");
    auto out = platform::open_for_append(folder.path() / "out.log");
    ASSERT_TRUE(out.ok());
    auto err = platform::duplicate_file(*out);
    ASSERT_TRUE(err.ok());
    auto child = platform::spawn_child({"/bin/sh", {"-c", "sleep 30"}, folder.path(), {}}, *out, *err);
    ASSERT_TRUE(child.ok()) << child.message();
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(probe_child_server("http://127.0.0.1:" + std::to_string(port) + "/", child->tree_id(), "x").kind,
              ProbeResult::Kind::silent);
    child->kill_and_wait();
}

}  // namespace
}  // namespace velmora::launcher
