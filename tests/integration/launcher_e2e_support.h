// Helpers of the end-to-end tests: a private Xvfb, starting and waiting for
// processes, finding the window, and reading what the fixtures recorded.
#pragma once

#include "../support/process_scan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_session.h"

extern char** environ;

namespace vl_e2e {
namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

inline std::vector<nlohmann::json> read_json_lines(const fs::path& p) {
    std::vector<nlohmann::json> out;
    for (const auto& line : read_lines(p)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

inline bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

// The test's own environment without what the tests set themselves.
inline std::vector<std::string> base_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// Starts argv[0] (searched on PATH) with `env` (a later NAME=... wins) and
// both output streams in `out`. With `new_session`, in a session of its own.
inline pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const fs::path& out, bool new_session = false) {
    std::map<std::string, std::string> merged;
    std::vector<std::string> order;
    for (const auto& e : env) {
        std::string key = e.substr(0, e.find('='));
        if (!merged.count(key)) order.push_back(key);
        merged[key] = e;
    }
    std::vector<std::string> env_storage;
    for (const auto& k : order) env_storage.push_back(merged[k]);
    std::vector<char*> envp, args;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_storage = argv;
    for (auto& a : argv_storage) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (new_session) setsid();
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        // PATH lookup with the child's environment.
        environ = envp.data();
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Exit code, 128 + signal when killed, -1 when it did not end in time.
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    bool ended = wait_until(limit, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

inline int run_and_wait(const std::vector<std::string>& argv, std::vector<std::string> extra_env) {
    auto env = base_environment();
    for (auto& e : extra_env) env.push_back(std::move(e));
    pid_t pid = spawn_process(argv, env, "/dev/null");
    return wait_exit(pid, std::chrono::seconds(30));
}

using velmora::testing_support::process_alive;

// Live processes whose environment carries FIXTURE_TOKEN=token: everything
// the fixture started, however it was reparented. The program and its web
// engine helpers carry the token too and are not counted.
inline std::vector<pid_t> token_processes(const std::string& token) {
    std::vector<pid_t> found;
    for (pid_t pid : velmora::testing_support::processes_with_environment_entry("FIXTURE_TOKEN=" + token)) {
        const std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
        if (comm.rfind("WebKit", 0) != 0 && comm.rfind("velmora", 0) != 0) found.push_back(pid);
    }
    return found;
}

// The first line a shell command writes, without its line end.
inline std::string first_output_line(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    auto nl = out.find('\n');
    return nl == std::string::npos ? out : out.substr(0, nl);
}

// The first visible window titled exactly `title` on the display.
inline std::string find_window_titled(const std::string& display, const std::string& title) {
    return first_output_line("DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
}

inline std::string find_velmora_window(const std::string& display) { return find_window_titled(display, "Velmora"); }

// The tests' private X server (gui_session.h); ended with the object.
class PrivateDisplay {
public:
    bool ok() const { return x_.ok(); }
    const std::string& name() const { return x_.display(); }

private:
    velmora::testing::XServer x_;
};

// A loopback listener that answers every connection with HTTP/1.1 200 and
// counts them.
class AnsweringListener {
public:
    AnsweringListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return;
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                ++connections_;
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    ~AnsweringListener() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace vl_e2e
