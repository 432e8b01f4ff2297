// Starts tests/updates/scripted_server.js with a script of answers and,
// optionally, self-signed certificates made with openssl for its HTTPS
// listeners. node and openssl are the host's, under Wine too
// (support/host_shell.h). Tests skip when node or openssl is missing, and
// fail when the server or a certificate cannot be made with them.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "support/host_shell.h"

namespace velmora::testing {

inline bool tool_available(const std::string& version_command) {
    return testing_support::host_tool_available(version_command);
}

inline std::filesystem::path fresh_temp_dir(const std::string& stem) {
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

struct TlsFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// The loopback address for a certificate's subjectAltName. Wine's checks
// match the host only against DNS names, so the address is named both ways.
constexpr const char* kLoopbackAltNames = "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost";

// A self-signed certificate (so never trusted) for the given subjectAltName.
inline bool make_self_signed(const std::filesystem::path& dir, const std::string& name, const std::string& alt_names,
                             TlsFiles& out) {
    out.cert = dir / (name + ".crt");
    out.key = dir / (name + ".key");
    using testing_support::host_path;
    using testing_support::host_quoted;
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=velmora-test -addext subjectAltName=" + alt_names +
                                " -keyout " + host_quoted(host_path(out.key)) + " -out " + host_quoted(host_path(out.cert)) +
                                " >/dev/null 2>&1";
    return testing_support::host_shell(command) == 0;
}

class ScriptedServer {
public:
    ScriptedServer() = default;
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer() { stop(); }

    // Starts the server; returns false (with the reason in `error`) when it
    // could not be started. It runs in the background on the host and
    // writes its ports, then its process id is kept for stop().
    bool start(const nlohmann::json& script, const std::vector<TlsFiles>& tls = {}) {
        using testing_support::host_path;
        using testing_support::host_quoted;
        dir_ = fresh_temp_dir("vl-scripted-server");
        const auto script_file = dir_ / "script.json";
        std::ofstream(script_file) << script.dump();
        std::string command = "node " + host_quoted(VL_SOURCE_DIR "/tests/updates/scripted_server.js") + " " +
                              host_quoted(host_path(script_file));
        for (const auto& files : tls)
            command += " --tls " + host_quoted(host_path(files.cert)) + " " + host_quoted(host_path(files.key));
        command += " >" + host_quoted(host_path(dir_ / "ports")) + " 2>" + host_quoted(host_path(dir_ / "stderr")) +
                   " & echo $! >" + host_quoted(host_path(dir_ / "pid"));
        if (testing_support::host_shell(command) != 0) { error = "cannot start node"; stop(); return false; }
        std::ifstream(dir_ / "pid") >> pid_;
        nlohmann::json ports;
        for (int i = 0; i < 1500 && !ports.is_object(); ++i) {  // up to 30 s
            std::string line;
            std::ifstream in(dir_ / "ports");
            if (std::getline(in, line) && !in.eof()) ports = nlohmann::json::parse(line, nullptr, false);
            if (!ports.is_object()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ports.is_object()) {
            std::ifstream err(dir_ / "stderr");
            error = "the server printed no ports: " + std::string(std::istreambuf_iterator<char>(err), {});
            stop();
            return false;
        }
        http_port_ = ports["http"].get<int>();
        for (const auto& p : ports["https"]) https_ports_.push_back(p.get<int>());
        return true;
    }

    std::string http_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_port_) + path;
    }
    std::string https_url(size_t listener, const std::string& path, const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(https_ports_.at(listener)) + path;
    }

    // The requests the server has seen (control paths excluded). Read with
    // the HTTP client under test: a failed read fails the test rather than
    // passing for "nothing was requested".
    nlohmann::json requests() const {
        platform::HttpRequest request;
        request.url = http_url("/__log");
        auto response = platform::http_get(request);
        if (!response || response->status != 200) {
            ADD_FAILURE() << "the server's request log could not be read: "
                          << (response ? std::to_string(response->status) : response.message());
            return nlohmann::json::array();
        }
        auto log = nlohmann::json::parse(response->body, nullptr, false);
        if (!log.is_array()) {
            ADD_FAILURE() << "the server's request log is not a JSON array: " << response->body;
            return nlohmann::json::array();
        }
        return log;
    }

    std::vector<std::string> requested_paths() const {
        std::vector<std::string> paths;
        for (const auto& r : requests()) paths.push_back(r["path"].get<std::string>());
        return paths;
    }

    void stop() {
        if (http_port_) {
            platform::HttpRequest request;
            request.url = http_url("/__quit");
            (void)platform::http_get(request);
            http_port_ = 0;
        }
        // Whether or not it heard the request to quit.
        if (pid_ > 0) testing_support::host_shell("kill " + std::to_string(pid_) + " 2>/dev/null");
        pid_ = 0;
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

    std::string error;

private:
    long pid_ = 0;
    std::filesystem::path dir_;
    int http_port_ = 0;
    std::vector<int> https_ports_;
};

}  // namespace velmora::testing
