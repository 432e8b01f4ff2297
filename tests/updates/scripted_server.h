// Starts tests/updates/scripted_server.js with a script of answers and,
// optionally, self-signed certificates made with openssl for its HTTPS
// listeners. Tests skip when node or openssl is missing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"

#ifdef _WIN32
#define VL_POPEN _popen
#define VL_PCLOSE _pclose
#define VL_NULL_DEVICE "NUL"
#else
#define VL_POPEN popen
#define VL_PCLOSE pclose
#define VL_NULL_DEVICE "/dev/null"
#endif

namespace velmora::testing {

inline bool tool_available(const std::string& version_command) {
    return std::system((version_command + " >" VL_NULL_DEVICE " 2>&1").c_str()) == 0;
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

// A self-signed certificate (so never trusted) for the given subjectAltName.
inline bool make_self_signed(const std::filesystem::path& dir, const std::string& name, const std::string& alt_names,
                             TlsFiles& out) {
    out.cert = dir / (name + ".crt");
    out.key = dir / (name + ".key");
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=velmora-test -addext subjectAltName=" + alt_names +
                                " -keyout \"" + out.key.string() + "\" -out \"" + out.cert.string() +
                                "\" >" VL_NULL_DEVICE " 2>&1";
    return std::system(command.c_str()) == 0;
}

class ScriptedServer {
public:
    ScriptedServer() = default;
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer() { stop(); }

    // Starts the server; returns false (with the reason in `error`) when it
    // could not be started.
    bool start(const nlohmann::json& script, const std::vector<TlsFiles>& tls = {}) {
        dir_ = fresh_temp_dir("vl-scripted-server");
        const auto script_file = dir_ / "script.json";
        std::ofstream(script_file) << script.dump();
        std::string command = "node \"" VL_SOURCE_DIR "/tests/updates/scripted_server.js\" \"" + script_file.string() + "\"";
        for (const auto& files : tls) command += " --tls \"" + files.cert.string() + "\" \"" + files.key.string() + "\"";
        pipe_ = VL_POPEN(command.c_str(), "r");
        if (!pipe_) { error = "cannot start node"; return false; }
        char line[256] = {};
        if (!std::fgets(line, sizeof line, pipe_)) { error = "the server printed no ports"; stop(); return false; }
        auto ports = nlohmann::json::parse(line, nullptr, false);
        if (!ports.is_object()) { error = std::string("unexpected first line: ") + line; stop(); return false; }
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

    // The requests the server has seen (control paths excluded).
    nlohmann::json requests() const {
        platform::HttpRequest request;
        request.url = http_url("/__log");
        auto response = platform::http_get(request);
        if (!response) return nlohmann::json::array();
        return nlohmann::json::parse(response->body, nullptr, false);
    }

    std::vector<std::string> requested_paths() const {
        std::vector<std::string> paths;
        for (const auto& r : requests()) paths.push_back(r["path"].get<std::string>());
        return paths;
    }

    void stop() {
        if (pipe_) {
            if (http_port_) {
                platform::HttpRequest request;
                request.url = http_url("/__quit");
                (void)platform::http_get(request);
            }
            VL_PCLOSE(pipe_);
            pipe_ = nullptr;
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

    std::string error;

private:
    std::FILE* pipe_ = nullptr;
    std::filesystem::path dir_;
    int http_port_ = 0;
    std::vector<int> https_ports_;
};

}  // namespace velmora::testing
