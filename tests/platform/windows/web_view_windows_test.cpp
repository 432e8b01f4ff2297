// The main window's web view end to end under Wine: the real velmora.exe and
// node.exe, Microsoft's WebView2Loader.dll, and the test double of the
// WebView2 Runtime, whose event log shows what the program asked of it.
#include "windows/velmora_fixture.h"  // windows.h first

#include <commctrl.h>

#include "windows/webview2_test_runtime/body_hex.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using wine_test::alive;
using wine_test::data_folder;
using wine_test::main_window;
using wine_test::window_limit;

using webview2_test_log::hex;

auto event_is(std::string name) {
    return [name](const json& e) { return e.value("event", "") == name; };
}
auto event_for(std::string name, std::string uri) {
    return [name, uri](const json& e) { return e.value("event", "") == name && e.value("uri", "") == uri; };
}

BOOL CALLBACK collect_text(HWND child, LPARAM p) {
    wchar_t buf[1024];
    const int n = GetWindowTextW(child, buf, 1024);
    if (n > 0) *reinterpret_cast<std::wstring*>(p) += std::wstring(buf, n) + L"\n";
    return TRUE;
}

class WebViewWindowsTest : public wine_test::VelmoraWindowsTest {
protected:
    void close_and_expect_clean_exit(wine_test::Started& velmora, const json& info) {
        PostMessageW(main_window(), WM_CLOSE, 0, 0);
        EXPECT_EQ(velmora.wait(20s), 0u);
        const DWORD server = info["pid"], grandchild = info["grandchild"];
        EXPECT_TRUE(wine_test::wait_until([&] { return !alive(server) && !alive(grandchild); }, 5s));
    }

    std::vector<bool> visibility_changes() const {
        std::vector<bool> seen;
        for (const auto& e : engine_events())
            if (e.value("event", "") == "visible") seen.push_back(e["value"]);
        return seen;
    }

    // The task dialog titled "Velmora" once it shows `text`, with the text
    // of all its parts; null after 30 s.
    HWND wait_for_dialog(const std::wstring& text, std::wstring& texts) const;
};

TEST_F(WebViewWindowsTest, TheStartPageComesFromTheEmbeddedTableThenTheWindowGoesToTheServer) {
    auto velmora = start_velmora();
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    const std::string server_url = info["url"];

    // The official loader found the runtime folder it was given and handed
    // over the user data folder inside the program's data folder.
    auto environment = wait_for_event(event_is("environment"));
    ASSERT_TRUE(environment);
    EXPECT_EQ((*environment)["runtime_type"], 1);
    EXPECT_TRUE(fs::equivalent(wine_test::widen((*environment)["user_data_folder"].get<std::string>()),
                               data_folder() / "webview"));

    // The start page: requested on the asset host and answered from memory,
    // byte for byte the embedded page.
    auto served = wait_for_event(event_for("served", "http://velmora.localhost/index.html"));
    ASSERT_TRUE(served);
    EXPECT_EQ((*served)["status"], 200);
    EXPECT_EQ((*served)["headers"], "Content-Type: text/html");
    EXPECT_EQ((*served)["body_hex"], hex(wine_test::read_file(wine_test::source_file("ui/index.html"))));
    EXPECT_FALSE(wait_for_event(event_is("unanswered"), 0ms));

    // Then the server's page: the script the program sends, a navigation the
    // guard lets through, and node sees the runtime's request.
    auto replaced = wait_for_event(
        [](const json& e) { return e.value("event", "") == "script" && e.value("kind", "") == "location.replace"; });
    ASSERT_TRUE(replaced);
    EXPECT_EQ((*replaced)["arg"], server_url);
    auto fetched = wait_for_event(event_for("fetched", server_url));
    ASSERT_TRUE(fetched);
    EXPECT_EQ((*fetched)["status"], 200);
    EXPECT_NE(wine_test::read_file(data_folder() / "requests.log").find("GET / VelmoraTestRuntime"), std::string::npos)
        << wine_test::read_file(data_folder() / "requests.log");

    // No bridge, no inspector.
    for (const char* name :
         {"AreDevToolsEnabled", "AreHostObjectsAllowed", "IsWebMessageEnabled", "AreDefaultContextMenusEnabled"}) {
        SCOPED_TRACE(name);
        auto setting = wait_for_event(
            [&](const json& e) { return e.value("event", "") == "setting" && e.value("name", "") == name; }, 0ms);
        ASSERT_TRUE(setting);
        EXPECT_EQ((*setting)["value"], false);
    }
    auto filter = wait_for_event(event_is("filter"), 0ms);
    ASSERT_TRUE(filter);
    EXPECT_EQ((*filter)["uri"], "http://velmora.localhost/*");
    EXPECT_EQ((*filter)["context"], 0);  // every kind of request

    // The web view fills the client area, also after a resize.
    HWND window = main_window();
    ASSERT_NE(window, nullptr);
    SetWindowPos(window, nullptr, 0, 0, 1200, 800, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    GetClientRect(window, &client);
    ASSERT_NE(client.right, 1440);
    EXPECT_TRUE(wait_for_event(
        [&](const json& e) {
            return e.value("event", "") == "bounds" && e["left"] == 0 && e["top"] == 0 && e["right"] == client.right &&
                   e["bottom"] == client.bottom;
        },
        window_limit))
        << "no put_Bounds with the client area " << client.right << " x " << client.bottom;

    // Hidden while minimised, shown again on restore.
    ShowWindow(window, SW_MINIMIZE);
    EXPECT_TRUE(wine_test::wait_until([&] { return visibility_changes() == std::vector<bool>{true, false}; }, window_limit));
    ShowWindow(window, SW_RESTORE);
    EXPECT_TRUE(wine_test::wait_until([&] { return visibility_changes() == std::vector<bool>{true, false, true}; }, window_limit));

    close_and_expect_clean_exit(velmora, info);
    EXPECT_TRUE(wait_for_event(event_is("close"), 0ms)) << "the controller was not closed";
}

TEST_F(WebViewWindowsTest, HostileNavigationsAreCancelledAndTheWitnessSeesNothing) {
    // A server on another port that nothing may reach.
    const fs::path port_file = wine_test::build_file("tests/platform/windows/witness.port");
    const fs::path witness_log = wine_test::build_file("tests/platform/windows/witness.log");
    std::error_code ec;
    fs::remove(port_file, ec);
    auto witness = wine_test::start(node_, L"\"" + node_.native() + L"\" \"" +
                                               wine_test::source_file("tests/platform/windows/fixture_server/witness.js").native() +
                                               L"\" \"" + port_file.native() + L"\" \"" + witness_log.native() + L"\"",
                                    {}, {}, data_folder() / "witness.out");
    ASSERT_NE(witness.pid(), 0u);
    ASSERT_TRUE(wine_test::wait_until([&] { return !wine_test::read_file(port_file).empty(); }, 30s));
    const std::string w = "127.0.0.1:" + wine_test::read_file(port_file);
    const std::string port = wine_test::read_file(port_file);

    // What a hostile page on the server tries, in order ({page} is its URL).
    const std::vector<std::string> refused = {
        "http://" + w + "/other-port",
        "http://localhost:" + port + "/localhost",
        "http://velmora.localhost:" + port + "/asset-host-with-port",
        "file:///C:/windows/win.ini",
        "data:text/html,hostile",
    };
    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        for (const auto& url : refused) out << "navigate " << url << "\n";
        out << "navigate {page}redirect?to=http://" << w << "/redirected\n";
        out << "frame http://" << w << "/frame\n";
        out << "open http://" << w << "/window\n";
        out << "open {page}window-on-the-server\n";
        out << "navigate {page}allowed\n";
    }
    auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_ACTIONS", actions.native()}});
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    const std::string page = info["url"];
    ASSERT_TRUE(wait_for_event(event_is("actions done"), 60s)) << "the hostile page never ran";

    for (const auto& url : refused) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(wait_for_event(event_for("cancelled", url), 0ms));
        EXPECT_FALSE(wait_for_event(event_for("navigation", url), 0ms));
    }
    // A redirect from the server elsewhere is judged again and cancelled.
    EXPECT_TRUE(wait_for_event(event_for("navigation", page + "redirect?to=http://" + w + "/redirected"), 0ms));
    auto redirected = wait_for_event(event_for("cancelled", "http://" + w + "/redirected"), 0ms);
    EXPECT_TRUE(redirected && (*redirected)["redirected"] == true);
    // Frames are judged like the top level; new windows open nothing, not
    // even on the server.
    EXPECT_TRUE(wait_for_event(event_for("frame cancelled", "http://" + w + "/frame"), 0ms));
    EXPECT_TRUE(wait_for_event(event_for("new window handled", "http://" + w + "/window"), 0ms));
    EXPECT_TRUE(wait_for_event(event_for("new window handled", page + "window-on-the-server"), 0ms));
    EXPECT_FALSE(wait_for_event(event_is("new window opened"), 0ms));
    // The guard is no wall: the server's own pages still load.
    auto allowed = wait_for_event(event_for("fetched", page + "allowed"), 0ms);
    EXPECT_TRUE(allowed && (*allowed)["status"] == 200);

    EXPECT_EQ(wine_test::read_file(witness_log), "") << "the witness was reached";
    close_and_expect_clean_exit(velmora, info);
}

// The failure text reaches the start page exactly, whatever it holds; it
// waits for the page's first load.
TEST_F(WebViewWindowsTest, AFailureTextArrivesExactlyAfterTheStartPageLoaded) {
    const std::wstring dir = L"C:\\nowhere\\\"quoted\" back\\\\slash\ttab\nnew line\x01 \u00e9\u6f22 \U0001F600";
    auto velmora = start_velmora({{L"VL_DIR", dir}});
    ASSERT_NE(velmora.pid(), 0u);
    auto failed = wait_for_event(
        [](const json& e) { return e.value("event", "") == "script" && e.value("kind", "") == "vlFail"; });
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["arg"], "$VL_DIR is set but has no server.js: " + wine_test::narrow(dir));

    // Logged in order: the page had loaded before the script ran.
    const auto events = engine_events();
    std::size_t served = events.size(), script = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (served == events.size() && events[i].value("event", "") == "served") served = i;
        if (script == events.size() && events[i].value("event", "") == "script") script = i;
    }
    EXPECT_LT(served, script);

    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
    PostMessageW(main_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(velmora.wait(20s), 0u);
}

// Without a runtime, or without the loader beside the program, the user is
// told what is missing, and the program ends through its normal exit
// handling: the server is stopped.
TEST_F(WebViewWindowsTest, AMissingEngineIsNamedAndTheProgramEndsWithTheServerStopped) {
    const fs::path lone_copy = wine_test::build_file("tests/platform/windows/without-loader/velmora.exe");
    fs::create_directories(lone_copy.parent_path());
    // (CopyFileW: MinGW's copy_file cannot overwrite.)
    ASSERT_TRUE(CopyFileW(exe_.c_str(), lone_copy.c_str(), FALSE)) << GetLastError();
    const fs::path installed = exe_;
    struct Case {
        const char* name;
        fs::path exe;
        std::vector<std::pair<std::wstring, std::optional<std::wstring>>> env;
        std::wstring says;
    } cases[] = {
        {"no runtime", installed, {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt}},
         L"needs the Microsoft Edge WebView2 Runtime"},
        {"no loader beside the program", lone_copy, {}, L"WebView2Loader.dll is missing"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(data_folder() / "runtime.json", ec);
        fs::remove(engine_log_, ec);
        exe_ = c.exe;
        auto velmora = start_velmora(c.env);
        ASSERT_NE(velmora.pid(), 0u);
        const json info = wait_for_runtime_json();
        std::wstring texts;
        HWND dialog = wait_for_dialog(c.says, texts);
        ASSERT_NE(dialog, nullptr) << wine_test::narrow(texts);
        if (c.exe == installed)
            EXPECT_NE(texts.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
        EXPECT_TRUE(engine_events().empty()) << "no runtime should have been loaded";

        EXPECT_TRUE(wine_test::click_button(dialog, L"OK"));
        EXPECT_EQ(velmora.wait(20s), 0u);
        const DWORD server = info["pid"], grandchild = info["grandchild"];
        EXPECT_TRUE(wine_test::wait_until([&] { return !alive(server) && !alive(grandchild); }, 5s));
    }
}

// A crashed renderer is reloaded, once; a lost browser process ends the
// program through the normal exit handling, after telling the user.
TEST_F(WebViewWindowsTest, ARendererIsReloadedOnceAndALostBrowserEndsTheProgram) {
    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        out << "fail 1\nfail 1\nfail 0\n";  // renderer exited twice, then the browser
    }
    auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_ACTIONS", actions.native()}});
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    std::wstring texts;
    HWND dialog = wait_for_dialog(L"stopped working", texts);
    ASSERT_NE(dialog, nullptr) << wine_test::narrow(texts);
    std::size_t reloads = 0;
    for (const auto& e : engine_events()) reloads += e.value("event", "") == "Reload";
    EXPECT_EQ(reloads, 1u);

    EXPECT_TRUE(wine_test::click_button(dialog, L"OK"));
    EXPECT_EQ(velmora.wait(20s), 0u);
    const DWORD server = info["pid"], grandchild = info["grandchild"];
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(server) && !alive(grandchild); }, 5s));
}

HWND WebViewWindowsTest::wait_for_dialog(const std::wstring& text, std::wstring& texts) const {
    HWND dialog = nullptr;
    wine_test::wait_until(
        [&] {
            dialog = FindWindowW(L"#32770", L"Velmora");
            texts.clear();
            if (dialog) EnumChildWindows(dialog, collect_text, reinterpret_cast<LPARAM>(&texts));
            return dialog && texts.find(text) != std::wstring::npos;
        },
        30s);
    return dialog && texts.find(text) != std::wstring::npos ? dialog : nullptr;
}

}  // namespace
}  // namespace velmora
