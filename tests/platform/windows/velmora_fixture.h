// The fixture of the end-to-end tests of velmora.exe under Wine: a real
// node.exe with the fixture server, the program's data folder, and the web
// view on the test double of the WebView2 Runtime (its event log).
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "windows/wine_test_support.h"  // windows.h first

#include <knownfolders.h>
#include <shlobj.h>

namespace velmora::wine_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path data_folder() {
    PWSTR base = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
    fs::path p = fs::path(base) / L"com.tarrowind.velmora";
    CoTaskMemFree(base);
    return p;
}

inline HWND main_window() { return FindWindowW(L"Velmora", L"Velmora"); }

// Generous: Wine on a loaded machine can take seconds to map a window.
inline constexpr auto window_limit = 30s;

class VelmoraWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto node = wine_test::node_exe();
        if (!node) GTEST_SKIP() << "VL_TEST_NODE_EXE is not set (scripts/fetch-node-win.sh)";
        node_ = *node;
        ASSERT_EQ(main_window(), nullptr) << "another velmora.exe runs";
        nodes_before_ = wine_test::processes_named(L"node.exe");
        std::error_code ec;
        // A fresh prefix has no data folder yet; the tests write into it.
        fs::create_directories(data_folder(), ec);
        fs::remove(data_folder() / "runtime.json", ec);
        fs::remove(data_folder() / "server.log", ec);
        fs::remove(data_folder() / "requests.log", ec);
        // Every test opens the window at the first size.
        fs::remove(data_folder() / "window-state.json", ec);
        fs::remove(data_folder() / "stop.log", ec);
        fs::remove(engine_log_, ec);
    }

    // A failed test must not leave node.exe running: Wine's processes keep
    // the test runner's output open, and the next test would count them.
    void TearDown() override {
        for (DWORD pid : wine_test::processes_named(L"node.exe"))
            if (std::find(nodes_before_.begin(), nodes_before_.end(), pid) == nodes_before_.end())
                wine_test::end_process(pid);
    }

    // What the test runtime has logged so far, one JSON object per event.
    std::vector<nlohmann::json> engine_events() const {
        std::vector<nlohmann::json> events;
        std::istringstream in(wine_test::read_file(engine_log_));
        for (std::string line; std::getline(in, line);) {
            auto event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object()) events.push_back(std::move(event));
        }
        return events;
    }
    // The first logged event for which `match` holds, waiting up to `limit`;
    // only events logged after the first `skip` count (those of an earlier
    // step, which may look the same).
    std::optional<nlohmann::json> wait_for_event(const std::function<bool(const nlohmann::json&)>& match,
                                                 std::chrono::milliseconds limit = 40s, std::size_t skip = 0) const {
        std::optional<nlohmann::json> found;
        wine_test::wait_until(
            [&] {
                const auto events = engine_events();
                for (std::size_t i = skip; i < events.size(); ++i)
                    if (const auto& event = events[i]; match(event)) {
                        found = event;
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }

    using Environment = std::vector<std::pair<std::wstring, std::optional<std::wstring>>>;

    // Starts exe_ with the command line `"exe_"` + args.
    wine_test::Started start_velmora(Environment env = {}, const std::wstring& args = L"", const fs::path& folder = {}) {
        return wine_test::start(exe_, L"\"" + exe_.native() + L"\"" + args, folder, start_environment(std::move(env)));
    }

    // `env` and what a test start has unless `env` names it: no update
    // check, the fixture's node.exe and server folder, the test runtime.
    Environment start_environment(Environment env) const {
        bool has_node = false, has_dir = false, has_runtime = false, has_update_opt_out = false;
        for (const auto& [n, v] : env) {
            has_node = has_node || n == L"VL_NODE";
            has_dir = has_dir || n == L"VL_DIR";
            has_runtime = has_runtime || n == L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
            has_update_opt_out = has_update_opt_out || n == L"VL_NO_UPDATE_CHECK";
        }
        if (!has_update_opt_out) env.emplace_back(L"VL_NO_UPDATE_CHECK", L"1");
        if (!has_node) env.emplace_back(L"VL_NODE", node_.native());
        if (!has_dir) env.emplace_back(L"VL_DIR", server_dir_.native());
        // The web view runs on the test runtime through the official loader;
        // no other WebView2 override may leak in from the environment.
        if (!has_runtime) env.emplace_back(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", test_runtime_.native());
        for (const wchar_t* name : {L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                    L"WEBVIEW2_RELEASE_CHANNELS", L"WEBVIEW2_CHANNEL_SEARCH_KIND",
                                    L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"})
            env.emplace_back(name, std::nullopt);
        env.emplace_back(L"VL_TEST_WEBVIEW2_LOG", engine_log_.native());
        return env;
    }

    nlohmann::json wait_for_runtime_json() {
        nlohmann::json info;
        wait_until_json(info);
        return info;
    }
    void wait_until_json(nlohmann::json& info) {
        ASSERT_TRUE(wine_test::wait_until(
            [&] {
                info = nlohmann::json::parse(wine_test::read_file(data_folder() / "runtime.json"), nullptr, false);
                return info.is_object() && info.contains("grandchild");
            },
            40s))
            << start_story();
    }

    // What a start that never got its server left behind: the program's own
    // log, the server's output, the last engine events and who still runs.
    std::string start_story() const {
        std::string story = "\n--- runtime.json:\n" + wine_test::read_file(data_folder() / "runtime.json") +
                            "\n--- velmora.log (end):\n" + tail(wine_test::read_file(data_folder() / "velmora.log")) +
                            "\n--- server.log (end):\n" + tail(wine_test::read_file(data_folder() / "server.log")) +
                            "\n--- engine events (end):\n" + tail(wine_test::read_file(engine_log_)) +
                            "\n--- velmora.exe windows: " + (main_window() ? "one" : "none") + ", node.exe processes:";
        for (DWORD pid : wine_test::processes_named(L"node.exe")) story += " " + std::to_string(pid);
        return story + "\n";
    }
    static std::string tail(const std::string& text, std::size_t bytes = 3000) {
        return text.size() <= bytes ? text : "…" + text.substr(text.size() - bytes);
    }

    std::vector<DWORD> nodes_before_;
    fs::path node_;
    fs::path exe_ = wine_test::build_file("src/main/velmora.exe");
    fs::path server_dir_ = wine_test::source_file("tests/platform/windows/fixture_server");
    fs::path test_runtime_ = wine_test::build_file("tests/platform/windows/webview2-test-runtime");
    fs::path engine_log_ = wine_test::build_file("tests/platform/windows/webview2-test-runtime.log");
};

}  // namespace velmora::wine_test
