// The main window's web view end to end under Wine: the real velmora.exe and
// node.exe, Microsoft's WebView2Loader.dll, and the test double of the
// WebView2 Runtime, whose event log shows what the program asked of it.
#include "windows/velmora_fixture.h"  // windows.h first

#include <commctrl.h>

#include <atomic>
#include <map>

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

// Of two top-level windows, the one nearer the top of the z-order.
HWND topmost_of(HWND a, HWND b) {
    for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT))
        if (w == a || w == b) return w;
    return nullptr;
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
    HWND wait_for_dialog(const std::wstring& text, std::wstring& texts) const {
        return wait_for_dialog_titled(L"Velmora", text, texts);
    }
    HWND wait_for_dialog_titled(const std::wstring& title, const std::wstring& text, std::wstring& texts) const;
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
    for (const char* name : {"AreDevToolsEnabled", "AreHostObjectsAllowed", "IsWebMessageEnabled"}) {
        SCOPED_TRACE(name);
        auto setting = wait_for_event(
            [&](const json& e) { return e.value("event", "") == "setting" && e.value("name", "") == name; }, 0ms);
        ASSERT_TRUE(setting);
        EXPECT_EQ((*setting)["value"], false);
    }
    // The context menu (Copy, Paste, Select all) and the status bar stay.
    for (const char* name : {"AreDefaultContextMenusEnabled", "IsStatusBarEnabled"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(wait_for_event(
            [&](const json& e) {
                return e.value("event", "") == "setting" && e.value("name", "") == name && e["value"] == false;
            },
            0ms));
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
        // A user name or password on an allowed origin: the asset filter
        // would not answer these, and the runtime would fetch them from
        // loopback port 80 (or the server's port, with whatever origin).
        "http://user@velmora.localhost/",
        "http://u:p@velmora.localhost/x",
        "http://%40@velmora.localhost/",
        "about:srcdoc",  // a frame's own document, never the window's
    };
    const std::vector<std::string> refused_on_the_server = {"http://user@{authority}/", "http://u:p@{authority}/x"};
    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        for (const auto& url : refused) out << "navigate " << url << "\n";
        for (const auto& url : refused_on_the_server) out << "navigate " << url << "\n";
        out << "frame http://user@velmora.localhost/frame\n";
        out << "frame about:srcdoc\n";
        out << "frame about:blank\n";
        out << "frame about:srcdoc#x\n";
        out << "request http://user@velmora.localhost/subresource\n";
        // The server's own path that the asset filter's pattern matches.
        out << "request {page}u/ann@velmora.localhost/\n";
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

    std::vector<std::string> all_refused = refused;
    const std::string authority = page.substr(7, page.find('/', 7) - 7);
    for (std::string url : refused_on_the_server) all_refused.push_back(url.replace(url.find("{authority}"), 11, authority));
    // Cancelled before any request: the runtime neither asked the resource
    // filter nor went to the network for them.
    for (const auto& url : all_refused) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(wait_for_event(event_for("cancelled", url), 0ms));
        for (const char* went_out : {"navigation", "unanswered", "fetched", "fetch failed", "served"})
            EXPECT_FALSE(wait_for_event(event_for(went_out, url), 0ms)) << went_out;
    }
    EXPECT_TRUE(wait_for_event(event_for("frame cancelled", "http://user@velmora.localhost/frame"), 0ms));
    // Frames may hold what a page writes into them itself, exactly that.
    EXPECT_TRUE(wait_for_event(event_for("frame navigation", "about:srcdoc"), 0ms));
    EXPECT_TRUE(wait_for_event(event_for("frame navigation", "about:blank"), 0ms));
    EXPECT_TRUE(wait_for_event(event_for("frame cancelled", "about:srcdoc#x"), 0ms));
    // A subresource with a user name, which no guard sees, is answered by
    // the program ("not found") and never reaches the network.
    auto subresource = wait_for_event(event_for("served", "http://user@velmora.localhost/subresource"), 0ms);
    EXPECT_TRUE(subresource && (*subresource)["status"] == 404);
    EXPECT_FALSE(wait_for_event(event_for("fetch failed", "http://user@velmora.localhost/subresource"), 0ms));
    EXPECT_FALSE(wait_for_event(event_for("fetched", "http://user@velmora.localhost/subresource"), 0ms));
    // Another host's URI that merely matches the pattern is left alone: it
    // reaches the server, which answers it.
    const std::string on_the_server = page + "u/ann@velmora.localhost/";
    EXPECT_TRUE(wait_for_event(event_for("unanswered", on_the_server), 0ms));
    EXPECT_FALSE(wait_for_event(event_for("served", on_the_server), 0ms)) << "answered in the server's place";
    auto reached = wait_for_event(event_for("fetched", on_the_server), 0ms);
    EXPECT_TRUE(reached && (*reached)["status"] != 0);
    // A redirect from the server elsewhere is judged again and cancelled.
    EXPECT_TRUE(wait_for_event(event_for("navigation", page + "redirect?to=http://" + w + "/redirected"), 0ms));
    auto redirected = wait_for_event(event_for("cancelled", "http://" + w + "/redirected"), 0ms);
    EXPECT_TRUE(redirected && (*redirected)["redirected"] == true);
    // Frames are judged like the top level; new windows open no window: one
    // of the server's own pages loads in this window instead, anything else
    // nowhere.
    EXPECT_TRUE(wait_for_event(event_for("frame cancelled", "http://" + w + "/frame"), 0ms));
    EXPECT_TRUE(wait_for_event(event_for("new window handled", "http://" + w + "/window"), 0ms));
    EXPECT_TRUE(wait_for_event(event_for("new window handled", page + "window-on-the-server"), 0ms));
    EXPECT_FALSE(wait_for_event(event_is("new window opened"), 0ms));
    EXPECT_TRUE(wait_for_event(event_for("navigation", page + "window-on-the-server"), 0ms));
    EXPECT_FALSE(wait_for_event(event_for("navigation", "http://" + w + "/window"), 0ms));
    // The guard is no wall: the server's own pages still load.
    auto allowed = wait_for_event(event_for("fetched", page + "allowed"), 0ms);
    EXPECT_TRUE(allowed && (*allowed)["status"] == 200);

    EXPECT_EQ(wine_test::read_file(witness_log), "") << "the witness was reached";
    close_and_expect_clean_exit(velmora, info);
}

// The shell's handler of a URL scheme, replaced for the test and restored.
class SchemeHandler {
public:
    SchemeHandler(const std::wstring& scheme, const std::wstring& command)
        : key_(L"Software\\Classes\\" + scheme + L"\\shell\\open\\command") {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
            return;
        wchar_t old[2048];
        DWORD size = sizeof old;
        if (RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS)
            old_ = std::wstring(old, size / sizeof(wchar_t)).c_str();
        set(key, command);
        RegCloseKey(key);
    }
    ~SchemeHandler() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_ALL_ACCESS, &key)) return;
        if (old_) set(key, *old_);
        else RegDeleteValueW(key, nullptr);
        RegCloseKey(key);
    }

private:
    static void set(HKEY key, const std::wstring& value) {
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    std::wstring key_;
    std::optional<std::wstring> old_;
};

// Only a window the user asked for, to another machine, reaches the browser:
// once, with the normalised address, from the loop.
TEST_F(WebViewWindowsTest, OnlyAUsersOutsideLinkGoesToTheBrowserOnce) {
    const fs::path record = wine_test::build_file("tests/platform/windows/browser-record.txt");
    std::error_code ec;
    fs::remove(record, ec);
    const fs::path probe = wine_test::build_file("tests/platform/windows/browser_probe.exe");
    const std::wstring command = L"\"" + probe.native() + L"\" \"" + record.native() + L"\" \"%1\"";
    SchemeHandler http(L"http", command), https(L"https", command);

    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        out << "open https://example.com/scripted\n";        // a script's window.open: nothing
        out << "click {page}own-server\n";                   // the app's own server: this window
        out << "click http://user:pw@example.com/creds\n";  // credentials: nothing
        out << "click HTTPS://Example.COM/a b?q=1#f\n";      // the user's click: the browser
        out << "open https://example.com/scripted-again\n";
        out << "click https://example.org/last\n";
    }
    auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_ACTIONS", actions.native()}});
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    ASSERT_TRUE(wait_for_event(event_is("actions done"), 60s)) << "the page never ran";
    ASSERT_TRUE(wine_test::wait_until(
        [&] { return wine_test::read_file(record).find("https://example.org/last") != std::string::npos; }, window_limit))
        << wine_test::read_file(record);
    // Each once (two browsers started in a row may write in either order);
    // nothing opened inside the app.
    ASSERT_TRUE(wine_test::wait_until(
        [&] { return wine_test::read_file(record).find("https://example.com/a%20b?q=1#f") != std::string::npos; },
        window_limit))
        << wine_test::read_file(record);
    std::vector<std::string> opened;
    std::istringstream lines(wine_test::read_file(record));
    for (std::string line; std::getline(lines, line);) opened.push_back(line);
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a%20b?q=1#f", "https://example.org/last"}));
    EXPECT_FALSE(wait_for_event(event_is("new window opened"), 0ms));
    // The server's own page loaded here, as a navigation the guard allowed.
    auto own = wait_for_event(event_for("fetched", info["url"].get<std::string>() + "own-server"), 0ms);
    EXPECT_TRUE(own && (*own)["status"] == 200);
    close_and_expect_clean_exit(velmora, info);
}

// Permissions: the server's page is asked about once per kind for the run,
// through the program's own dialog, and the runtime keeps nothing in its
// profile; any other page is refused without a prompt.
TEST_F(WebViewWindowsTest, PermissionsAreAskedOnceForTheServerOnlyAndNeverSaved) {
    constexpr int kGeolocation = 3, kNotifications = 4;
    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        out << "permission " << kGeolocation << " {page}\n";
        out << "permission " << kGeolocation << " {page}\n";
        out << "permission " << kNotifications << " http://velmora.localhost/index.html\n";
        out << "permission " << kNotifications << " http://127.0.0.1:1/\n";
    }
    auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_ACTIONS", actions.native()}});
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    const std::string page = info["url"];
    const std::string origin = page.substr(0, page.size() - 1);  // without the path's "/"

    std::wstring texts;
    HWND dialog = wait_for_dialog_titled(L"Permission request", L"wants to know your location", texts);
    ASSERT_NE(dialog, nullptr) << wine_test::narrow(texts);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), main_window());
    // (Its buttons come after the window: a click before them is lost.)
    EXPECT_EQ(wine_test::answer_dialog(L"Permission request", wine_test::widen(origin + " wants to know your location."),
                                       L"Allow", window_limit),
              "");

    // Every request answered: a second dialog would hold its answer back.
    ASSERT_TRUE(wine_test::wait_until(
        [&] {
            std::size_t n = 0;
            for (const auto& e : engine_events()) n += e.value("event", "") == "permission";
            return n == 4;
        },
        window_limit));
    // (Refusals are answered at once, the server's requests once the user
    // has: the log is not in the order of the requests.)
    std::multimap<std::string, std::string> states;  // uri -> state
    for (const auto& e : engine_events()) {
        if (e.value("event", "") != "permission") continue;
        states.emplace(e["uri"], e["state"]);
        EXPECT_EQ(e["saves_in_profile"], false) << e.dump();
    }
    EXPECT_EQ(FindWindowW(L"#32770", L"Permission request"), nullptr) << "asked again";
    const std::multimap<std::string, std::string> expected{{page, "allow"},
                                                           {page, "allow"},
                                                           {"http://velmora.localhost/index.html", "deny"},
                                                           {"http://127.0.0.1:1/", "deny"}};
    EXPECT_EQ(states, expected);
    close_and_expect_clean_exit(velmora, info);
}

// The prefix's Downloads known folder (Wine 8 cannot move it:
// SHSetKnownFolderPath is not implemented), and the files a test made
// there, removed again.
class DownloadsFolder {
public:
    DownloadsFolder() {
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path)) && path) folder_ = path;
        CoTaskMemFree(path);
    }
    ~DownloadsFolder() {
        std::error_code ec;
        for (const auto& name : made_) fs::remove(folder_ / name, ec);
    }
    const fs::path& path() const { return folder_; }
    fs::path file(const std::wstring& name) {
        made_.push_back(name);
        return folder_ / name;
    }

private:
    fs::path folder_;
    std::vector<std::wstring> made_;
};

// The text of the main window's notice bar, and whether it shows.
std::pair<std::wstring, bool> notice_of(HWND window) {
    HWND bar = window ? FindWindowExW(window, nullptr, L"VelmoraNotice", nullptr) : nullptr;
    HWND text = bar ? FindWindowExW(bar, nullptr, L"Edit", nullptr) : nullptr;
    if (!text) return {L"", false};
    // (GetWindowText reads only the caption of another process's window.)
    wchar_t buf[2048];
    const auto n = SendMessageW(text, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buf));
    return {std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0), IsWindowVisible(bar) != FALSE};
}

// Downloads go to the Downloads folder under names that overwrite nothing,
// without the runtime's flyout, and the window says where; a failed one
// leaves no file behind. (And a right click on the page.)
TEST_F(WebViewWindowsTest, DownloadsGetUniqueNamesInTheDownloadsFolderAndANotice) {
    DownloadsFolder downloads;
    ASSERT_FALSE(downloads.path().empty());
    const fs::path folder = downloads.path();
    // Names of this run only: the folder may be the user's own.
    const std::string tag = "vl-test-" + std::to_string(GetCurrentProcessId());
    const std::wstring wtag = wine_test::widen(tag);
    const fs::path kept = downloads.file(wtag + L"-report.csv"), first = downloads.file(wtag + L"-report (1).csv"),
                   second = downloads.file(wtag + L"-report (2).csv"), broken = downloads.file(wtag + L"-broken.bin");
    { std::ofstream(kept, std::ios::binary) << "kept"; }
    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        out << "contextmenu back,copy,paste,selectAll,inspectElement,viewPageSource\n";
        out << "download " << tag << "-report.csv\ndownload " << tag << "-report.csv\ndownload-fail " << tag
            << "-broken.bin\n";
    }
    auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_ACTIONS", actions.native()}});
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    ASSERT_TRUE(wait_for_event(event_is("download interrupted"), 60s));
    const std::wstring failed = L"Could not download " + wtag + L"-broken.bin: the connection failed";
    // (The text stays in the bar after it hides itself.)
    EXPECT_TRUE(wine_test::wait_until([&] { return notice_of(main_window()).first == failed; }, window_limit))
        << wine_test::narrow(notice_of(main_window()).first);

    const std::string body = tag + "-report.csv\n" + tag + "-report.csv\n" + tag + "-report.csv\n";
    EXPECT_EQ(wine_test::read_file(kept), "kept");
    EXPECT_EQ(wine_test::read_file(first), body);
    EXPECT_EQ(wine_test::read_file(second), body);
    EXPECT_FALSE(fs::exists(broken)) << "the broken download's part was left";
    std::size_t downloads_seen = 0;
    for (const auto& e : engine_events()) {
        if (e.value("event", "") != "download") continue;
        ++downloads_seen;
        EXPECT_EQ(e["handled"], true) << "the runtime's flyout showed";
        EXPECT_EQ(e["cancelled"], false);
        EXPECT_TRUE(fs::equivalent(fs::path(wine_test::widen(e["path"].get<std::string>())).parent_path(), folder));
    }
    EXPECT_EQ(downloads_seen, 3u);
    EXPECT_FALSE(wait_for_event(event_is("download flyout"), 0ms));
    // The context menu keeps its editing entries and loses the inspector's.
    auto menu = wait_for_event(event_is("context menu"), 0ms);
    ASSERT_TRUE(menu);
    EXPECT_EQ((*menu)["shown"], true);
    EXPECT_EQ((*menu)["items"], json::array({"back", "copy", "paste", "selectAll"}));
    close_and_expect_clean_exit(velmora, info);
}

// A server that ends on its own after it answered is told in the notice bar
// over the page, which stays (no navigation); "Start again" starts a new
// server and the window goes to it. velmora.log has the story.
TEST_F(WebViewWindowsTest, AServerEndingUnaskedIsToldInTheBarAndStartsAgainOnRequest) {
    std::error_code ec;
    fs::remove(data_folder() / "velmora.log", ec);
    auto velmora = start_velmora();
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    const std::string first_url = info["url"];
    ASSERT_TRUE(wait_for_event(event_for("fetched", first_url)));
    const std::size_t events_before = engine_events().size();

    const DWORD server = info["pid"];
    wine_test::end_process(server);
    std::wstring shown;
    ASSERT_TRUE(wine_test::wait_until(
        [&] {
            auto [text, visible] = notice_of(main_window());
            shown = text;
            return visible && !text.empty();
        },
        window_limit));
    const std::wstring expected = L"The Velmora server stopped (exit code: 99). Details: " +
                                  (data_folder() / "server.log").native();
    EXPECT_EQ(shown, expected);
    // The ended server's secret left the cookie store before anything else
    // happened (the notice came after it).
    std::size_t deleted = 0;
    for (const auto& e : engine_events())
        if (e.value("event", "") == "DeleteCookies" && e.value("name", "") == "velmora_token" &&
            e.value("domain", "") == "127.0.0.1")
            deleted += e["deleted"].get<std::size_t>();
    EXPECT_EQ(deleted, 1u);
    // The page in front of the user was left alone.
    const auto events = engine_events();
    for (std::size_t i = events_before; i < events.size(); ++i) {
        EXPECT_NE(events[i].value("event", ""), "navigation") << events[i].dump();
        EXPECT_NE(events[i].value("event", ""), "Navigate") << events[i].dump();
    }

    // Start again: a new server, and the window goes to it.
    HWND bar = FindWindowExW(main_window(), nullptr, L"VelmoraNotice", nullptr);
    HWND start_again = FindWindowExW(bar, nullptr, L"Button", L"Start again");
    ASSERT_NE(start_again, nullptr);
    EXPECT_NE(FindWindowExW(bar, nullptr, L"Button", L"Show logs"), nullptr);
    fs::remove(data_folder() / "runtime.json", ec);
    SendMessageW(start_again, BM_CLICK, 0, 0);
    const json again = wait_for_runtime_json();
    EXPECT_NE(again["pid"], info["pid"]);
    // The remembered port makes the new server's URL the old one's: only
    // events after the crash count.
    ASSERT_TRUE(wait_for_event(event_for("fetched", again["url"]), 40s, events_before));
    EXPECT_FALSE(notice_of(main_window()).second);

    close_and_expect_clean_exit(velmora, again);
    const std::string log = wine_test::read_file(data_folder() / "velmora.log");
    for (const char* line : {"server ended on its own: exit code: 99", "server started again at the user's choice",
                             "server ended when asked: its input closed"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The runtime's reload, find and print keys stay on for the server's pages;
// on the start page a reload key does nothing (the page would lose what it
// shows). A start that fails shows the server's lines and offers its logs.
TEST_F(WebViewWindowsTest, BrowserKeysActOnTheServersPageButNeverReloadTheStartPage) {
    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        for (const char* keys : {"F5", "ctrl+shift+R", "ctrl+F", "ctrl+P"}) out << "key " << keys << "\n";
    }
    auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_ACTIONS", actions.native()}});
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    ASSERT_TRUE(wait_for_event(event_is("actions done"), 60s)) << "the page never ran";
    auto setting = wait_for_event(
        [](const json& e) { return e.value("event", "") == "setting" && e.value("name", "") == "AreBrowserAcceleratorKeysEnabled"; },
        0ms);
    ASSERT_TRUE(setting);
    EXPECT_EQ((*setting)["value"], true);
    for (const char* done : {"Reload", "reload without cache", "find bar", "print dialog"})
        EXPECT_TRUE(wait_for_event(event_is(done), 0ms)) << done;
    for (const auto& e : engine_events()) {
        if (e.value("event", "") != "key") continue;
        EXPECT_EQ(e["browser_key"], true) << e.dump();
    }
    // Each reload loaded the page again.
    std::size_t loads = 0;
    for (const auto& e : engine_events())
        if (e.value("event", "") == "fetched" && e.value("uri", "") == info["url"]) ++loads;
    EXPECT_EQ(loads, 3u);
    close_and_expect_clean_exit(velmora, info);
}

TEST_F(WebViewWindowsTest, AFailedStartShowsTheServersLinesKeepsItsPageOnReloadAndOffersTheLogs) {
    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-start-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        // The reload keys first; then Ctrl+F, which shows they were dealt with.
        for (const char* keys : {"F5", "ctrl+R", "shift+F5", "ctrl+shift+R", "ctrl+F"}) out << "key " << keys << "\n";
    }
    auto velmora = start_velmora({{L"VL_FIXTURE_MODE", L"exit"}, {L"VL_TEST_WEBVIEW2_START_ACTIONS", actions.native()}});
    ASSERT_NE(velmora.pid(), 0u);
    auto failed = wait_for_event(
        [](const json& e) { return e.value("event", "") == "script" && e.value("kind", "") == "vlFail"; });
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["arg"], "The Velmora server stopped right away (exit code: 1). Details: " +
                                    wine_test::narrow((data_folder() / "server.log").native()));
    EXPECT_EQ((*failed)["log"], "fixture: asked to end at once\n<b>fixture</b> & <i>markup</i>");

    ASSERT_TRUE(wait_for_event(event_is("start actions done"), 60s));
    EXPECT_TRUE(wait_for_event(event_is("find bar"), 0ms));
    EXPECT_FALSE(wait_for_event(event_is("Reload"), 0ms));
    EXPECT_FALSE(wait_for_event(event_is("reload without cache"), 0ms));
    std::size_t start_page_loads = 0;
    for (const auto& e : engine_events())
        if (e.value("event", "") == "served" && e.value("for", "") == "page") ++start_page_loads;
    EXPECT_EQ(start_page_loads, 1u);

    std::wstring shown;
    ASSERT_TRUE(wine_test::wait_until(
        [&] {
            auto [text, visible] = notice_of(main_window());
            shown = text;
            return visible && !text.empty();
        },
        window_limit));
    EXPECT_EQ(shown, L"The logs are in " + data_folder().native());
    HWND bar = FindWindowExW(main_window(), nullptr, L"VelmoraNotice", nullptr);
    EXPECT_NE(FindWindowExW(bar, nullptr, L"Button", L"Show logs"), nullptr);

    PostMessageW(main_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(velmora.wait(20s), 0u);
}

// The server's secret: in its environment (not on its command line), in the
// web view's store as an HttpOnly session cookie confirmed before the window
// goes to the server, and on every request of the window and the probe.
TEST_F(WebViewWindowsTest, TheServersSecretReachesItInTheEnvironmentAndFromTheWindowAsACookie) {
    std::error_code ec;
    fs::remove(data_folder() / "cookies.log", ec);
    fs::remove(data_folder() / "velmora.log", ec);
    auto velmora = start_velmora();
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    const std::string server_url = info["url"];
    ASSERT_TRUE(info["VL_TOKEN"].is_string());
    const std::string token = info["VL_TOKEN"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(info["NODE_ENV"], "production");
    for (const auto& arg : info["argv"]) EXPECT_EQ(arg.get<std::string>().find(token), std::string::npos);

    ASSERT_TRUE(wait_for_event(event_for("fetched", server_url)));
    const auto events = engine_events();
    std::ptrdiff_t added = -1, confirmed = -1, replaced = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const json& e = events[i];
        const std::string name = e.value("event", "");
        if (name == "AddOrUpdateCookie" && added < 0) {
            added = static_cast<std::ptrdiff_t>(i);
            EXPECT_EQ(e["name"], "velmora_token");
            EXPECT_EQ(e["value"], token);
            EXPECT_EQ(e["domain"], "127.0.0.1");
            EXPECT_EQ(e["path"], "/");
            EXPECT_EQ(e["session"], true);
            EXPECT_EQ(e["httpOnly"], true);
            EXPECT_EQ(e["sameSite"], 1);  // COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX
        }
        if (name == "GetCookies" && added >= 0 && confirmed < 0) confirmed = static_cast<std::ptrdiff_t>(i);
        if (name == "script" && e.value("kind", "") == "location.replace") replaced = static_cast<std::ptrdiff_t>(i);
    }
    ASSERT_GE(added, 0) << "no cookie was added";
    EXPECT_GT(confirmed, added) << "the store was not asked to confirm it";
    EXPECT_GT(replaced, confirmed) << "the window went to the server before the store confirmed the cookie";

    // The server's view: the window's requests carry the cookie, and no
    // request carries any other value. (Wine does not tell who holds a port,
    // so there the readiness probes go without it; on Windows they carry it.)
    std::size_t with = 0, without = 0;
    std::istringstream lines(wine_test::read_file(data_folder() / "cookies.log"));
    for (std::string line; std::getline(lines, line);) {
        const std::string header = line.substr(std::min(line.size(), line.find(' ', line.find(' ') + 1) + 1));
        if (header == "velmora_token=" + token) ++with;
        else if (header.empty()) ++without;
        else ADD_FAILURE() << line;
    }
    EXPECT_GE(with, 1u);
    EXPECT_GE(without, 1u);
    close_and_expect_clean_exit(velmora, info);
    const std::string log = wine_test::read_file(data_folder() / "velmora.log");
    EXPECT_NE(log.find("warning: the server also answered a request without the velmora_token cookie"),
              std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos);
}

// The user's zoom is kept in the data folder and is where it was after a
// restart.
TEST_F(WebViewWindowsTest, TheZoomLevelSurvivesARestart) {
    const fs::path zoom_file = data_folder() / "zoom-level";
    std::error_code ec;
    fs::remove(zoom_file, ec);
    const fs::path actions = wine_test::build_file("tests/platform/windows/webview2-actions.txt");
    {
        std::ofstream out(actions, std::ios::binary);
        out << "zoom 1.25\n";
    }
    {
        auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_ACTIONS", actions.native()}});
        ASSERT_NE(velmora.pid(), 0u);
        const json info = wait_for_runtime_json();
        auto first = wait_for_event(event_is("put zoom"));
        ASSERT_TRUE(first);
        EXPECT_EQ((*first)["value"], 1.0);  // nothing kept yet
        ASSERT_TRUE(wait_for_event(event_is("actions done"), 60s));
        EXPECT_TRUE(wine_test::wait_until([&] { return wine_test::read_file(zoom_file) == "1.25\n"; }, window_limit))
            << wine_test::read_file(zoom_file);
        close_and_expect_clean_exit(velmora, info);
    }
    fs::remove(data_folder() / "runtime.json", ec);
    fs::remove(engine_log_, ec);
    auto velmora = start_velmora();
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    auto kept = wait_for_event(event_is("put zoom"));
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["value"], 1.25);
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
        // In front of the user: above the main window, which is shown after
        // the box appeared, and which the box keeps disabled.
        ASSERT_TRUE(wine_test::wait_until([] { return main_window() && IsWindowVisible(main_window()); }, window_limit));
        EXPECT_EQ(topmost_of(dialog, main_window()), dialog) << "the box is behind the main window";
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), main_window());
        if (c.exe == installed) {
            EXPECT_NE(texts.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
        }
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

// A link given at start is the window's first page once the server answers;
// links handed over by second starts go to the running window, in order;
// hostile ones are ignored (velmora.log says so) and reach no page.
TEST_F(WebViewWindowsTest, LinksOpenTheirPageAtStartAndFromASecondStart) {
    auto velmora = start_velmora({}, L" \"velmora://open/reports/7?tab=1\"");
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    const std::string server_url = info["url"];
    const auto script = [](const char* kind) {
        return [kind](const json& e) { return e.value("event", "") == "script" && e.value("kind", "") == kind; };
    };
    auto replaced = wait_for_event(script("location.replace"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ((*replaced)["arg"], server_url + "reports/7?tab=1");
    auto first = wait_for_event(event_for("fetched", server_url + "reports/7?tab=1"));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["status"], 200);

    for (const wchar_t* hostile : {L" \"velmora://open//evil.example/\"", L" \"velmora://open/%2F%2Fevil\"",
                                   L" \"velmora://evil.example/a\""})
        EXPECT_EQ(start_velmora({}, hostile).wait(20s), 0u) << wine_test::narrow(hostile);
    EXPECT_EQ(start_velmora({}, L" velmora://open/after").wait(20s), 0u);
    auto assigned = wait_for_event(script("location.assign"));
    ASSERT_TRUE(assigned);
    EXPECT_EQ((*assigned)["arg"], server_url + "after");
    EXPECT_TRUE(wait_for_event(event_for("fetched", server_url + "after")));
    // The hand-offs are taken in order: the hostile ones sent nothing.
    int scripts = 0;
    for (const auto& e : engine_events()) {
        if (e.value("event", "") == "script") ++scripts;
        EXPECT_EQ(e.dump().find("evil"), std::string::npos) << e.dump();
    }
    EXPECT_EQ(scripts, 2);
    const std::string log = wine_test::read_file(data_folder() / "velmora.log");
    EXPECT_NE(log.find("link ignored (its path names another host): velmora://open//evil.example/"), std::string::npos)
        << log;
    EXPECT_NE(log.find("link ignored (its path names another host): velmora://open/%2F%2Fevil"), std::string::npos)
        << log;
    EXPECT_NE(log.find("link ignored (not a velmora://open/ link): velmora://evil.example/a"), std::string::npos) << log;
    close_and_expect_clean_exit(velmora, info);
}

// Where the keyboard focus of `window`'s thread is.
HWND focus_of(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

std::size_t count_events(const std::vector<json>& events, const std::string& name, int reason = -1) {
    std::size_t n = 0;
    for (const auto& e : events)
        n += e.value("event", "") == name && (reason < 0 || e.value("reason", -1) == reason);
    return n;
}

// Typing reaches the page: after a hand-off, after the window is activated
// again (Alt+Tab, the taskbar), and when the frame is given the focus. Tab
// past the page's end goes to the notice bar's buttons and from the last
// one back into the page. A moved window tells the engine, so that its
// pop-ups follow.
TEST_F(WebViewWindowsTest, TheKeyboardFocusStaysWithThePageAndMovesAreReported) {
    auto velmora = start_velmora();
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    ASSERT_TRUE(wait_for_event(event_for("fetched", info["url"].get<std::string>())));
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() && IsWindowVisible(main_window()); }, window_limit));
    HWND window = main_window();
    // The test runtime's page window, which MoveFocus gives the focus.
    HWND page = nullptr;
    ASSERT_TRUE(wine_test::wait_until(
        [&] { return (page = FindWindowExW(window, nullptr, L"VelmoraTestRuntimeView", nullptr)) != nullptr; }, 30s));

    // The frame given the focus passes it on.
    struct Case {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"frame focused", [&] { SendMessageW(window, WM_SETFOCUS, 0, 0); }},
        {"hand-off", [&] {
             auto second = start_velmora({}, L" --vl-dir elsewhere");
             EXPECT_EQ(second.wait(20s), 0u);
         }},
        {"activated again", [&] {
             // Another window of this test comes in front, then the user
             // comes back to Velmora.
             HWND other = CreateWindowExW(0, L"Static", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
             SetForegroundWindow(other);
             wine_test::wait_until([&] { return GetForegroundWindow() == other; }, 5s);
             SetForegroundWindow(window);
             wine_test::wait_until([&] { return GetForegroundWindow() == window; }, 5s);
             DestroyWindow(other);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Off the page first, so that only the case can bring it back.
        SetFocus(nullptr);
        PostMessageW(window, WM_KILLFOCUS, 0, 0);
        const std::size_t before = count_events(engine_events(), "focus", 0);
        c.act();
        EXPECT_TRUE(wine_test::wait_until(
            [&] { return count_events(engine_events(), "focus", 0) > before && focus_of(window) == page; }, 10s))
            << "the focus is on " << focus_of(window) << ", the page is " << page << ", the frame " << window;
        // And it stays there: nothing after it took it back to the frame.
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
        EXPECT_EQ(focus_of(window), page);
    }

    // Moved: the engine hears of the new place.
    RECT r{};
    GetWindowRect(window, &r);
    SetWindowPos(window, nullptr, r.left + 37, r.top + 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(wait_for_event(
        [&](const json& e) {
            return e.value("event", "") == "parent moved" && e.value("left", 0) == r.left + 37 &&
                   e.value("top", 0) == r.top + 23;
        },
        10s))
        << "no NotifyParentWindowPositionChanged after the move";

    // Tab out of the page without a bar: the focus stays in the page.
    HWND control = FindWindowExW(HWND_MESSAGE, nullptr, L"VelmoraTestRuntimePost", nullptr);
    ASSERT_NE(control, nullptr);
    PostMessageW(control, WM_APP + 8, 1, 0);
    auto alone = wait_for_event(event_is("tab out"), 10s);
    ASSERT_TRUE(alone);
    EXPECT_EQ((*alone)["handled"], false);

    // With the bar (the server ended: "Start again", "Show logs" and the
    // close button): Tab goes to its first button, on through the others,
    // then back to the page.
    wine_test::end_process(info["pid"]);
    ASSERT_TRUE(wine_test::wait_until([&] { return notice_of(window).second; }, window_limit));
    HWND bar = FindWindowExW(window, nullptr, L"VelmoraNotice", nullptr);
    HWND start_again = FindWindowExW(bar, nullptr, L"Button", L"Start again");
    HWND show_logs = FindWindowExW(bar, nullptr, L"Button", L"Show logs");
    HWND close = FindWindowExW(bar, nullptr, L"Button", L"\u00D7");
    ASSERT_TRUE(start_again && show_logs && close);
    PostMessageW(control, WM_APP + 8, 1, 0);
    EXPECT_TRUE(wine_test::wait_until([&] { return focus_of(window) == start_again; }, 10s));
    // The runtime logs the request once the host's handler has returned,
    // which may be after the focus moved.
    std::vector<json> tabs;
    EXPECT_TRUE(wine_test::wait_until(
        [&] {
            tabs.clear();
            for (const auto& e : engine_events())
                if (e.value("event", "") == "tab out") tabs.push_back(e);
            return tabs.size() >= 2;
        },
        10s));
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[1]["handled"], true);
    PostMessageW(start_again, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(wine_test::wait_until([&] { return focus_of(window) == show_logs; }, 10s));
    PostMessageW(show_logs, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(wine_test::wait_until([&] { return focus_of(window) == close; }, 10s));
    const std::size_t next_before = count_events(engine_events(), "focus", 1);
    PostMessageW(close, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(wine_test::wait_until(
        [&] { return focus_of(window) == page && count_events(engine_events(), "focus", 1) > next_before; }, 10s));
    // Shift+Tab out of the page's start comes to the bar's last button.
    PostMessageW(control, WM_APP + 8, 2, 0);
    EXPECT_TRUE(wine_test::wait_until([&] { return focus_of(window) == close; }, 10s));

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(velmora.wait(20s), 0u);
}

// A start right after an earlier run (an update's restart) may find the
// profile still in use: the engine's creation is tried again, a few times
// and a little apart (a runtime that is really missing is given up at once:
// AMissingEngineIsNamedAndTheProgramEndsWithTheServerStopped).
TEST_F(WebViewWindowsTest, TheEngineStartIsTriedAgainWhileTheRuntimeIsThere) {
    struct Case {
        const char* name;
        std::wstring failures;
        std::size_t attempts;
        std::wstring says;  // the box, when the start is given up
    } cases[] = {
        {"profile busy twice", L"2 0x8007139F", 3, L""},
        // The official loader passes a refusal on as "not found" (under
        // Wine 0x80070002 came back for both codes): the box names no code
        // it cannot know, and does not send the user for a runtime.
        {"always busy", L"9 0x800700AA", 6, L"could not start the Microsoft Edge WebView2 Runtime (error 0x"},
        {"busy once", L"1 0x800700AA", 2, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(data_folder() / "runtime.json", ec);
        fs::remove(engine_log_, ec);
        auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_FAIL_STARTS", c.failures}});
        ASSERT_NE(velmora.pid(), 0u);
        const json info = wait_for_runtime_json();
        if (c.says.empty()) {
            ASSERT_TRUE(wait_for_event(event_for("fetched", info["url"].get<std::string>())));
            EXPECT_EQ(count_events(engine_events(), "environment"), c.attempts);
            EXPECT_EQ(count_events(engine_events(), "environment failed"), c.attempts - 1);
            PostMessageW(main_window(), WM_CLOSE, 0, 0);
        } else {
            std::wstring texts;
            HWND dialog = wait_for_dialog(c.says, texts);
            ASSERT_NE(dialog, nullptr) << wine_test::narrow(texts);
            EXPECT_EQ(count_events(engine_events(), "environment"), c.attempts);
            EXPECT_EQ(count_events(engine_events(), "environment failed"), c.attempts);
            EXPECT_TRUE(wine_test::click_button(dialog, L"OK"));
        }
        EXPECT_EQ(velmora.wait(30s), 0u);
    }
}

HWND WebViewWindowsTest::wait_for_dialog_titled(const std::wstring& title, const std::wstring& text,
                                                std::wstring& texts) const {
    HWND dialog = nullptr;
    wine_test::wait_until(
        [&] {
            dialog = FindWindowW(L"#32770", title.c_str());
            texts.clear();
            if (dialog) EnumChildWindows(dialog, collect_text, reinterpret_cast<LPARAM>(&texts));
            return dialog && texts.find(text) != std::wstring::npos;
        },
        30s);
    return dialog && texts.find(text) != std::wstring::npos ? dialog : nullptr;
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

class PageAndWindowTest : public WebViewWindowsTest {
protected:
    std::string server_page_loaded(const json& info) {
        const std::string url = info["url"];
        EXPECT_TRUE(wait_for_event(event_for("fetched", url), window_limit)) << "the server's page never loaded";
        return url;
    }
};

// The close asks the page by navigating the view to about:blank; the test
// runtime's page answers its beforeunload question as the file says.
TEST_F(PageAndWindowTest, APageWithABeforeUnloadHandlerHoldsTheCloseOnStayAndClosesOnLeave) {
    const fs::path answer = wine_test::build_file("tests/platform/windows/webview2-beforeunload.txt");
    { std::ofstream(answer, std::ios::binary) << "stay\n"; }
    auto velmora = start_velmora({{L"VL_TEST_WEBVIEW2_BEFOREUNLOAD", answer.native()}});
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    server_page_loaded(info);
    HWND window = main_window();
    ASSERT_NE(window, nullptr);

    PostMessageW(window, WM_CLOSE, 0, 0);
    auto asked = wait_for_event(event_is("beforeunload"), window_limit);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["answer"], "stay");
    // Still running after "Stay": the window answers a resize with new
    // bounds for the view, and the server runs on.
    SetWindowPos(window, nullptr, 0, 0, 1100, 750, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_TRUE(wait_for_event(
        [&](const json& e) { return e.value("event", "") == "bounds" && e["right"] == client.right && e["bottom"] == client.bottom; },
        window_limit));
    EXPECT_FALSE(velmora.wait(0ms)) << "closed despite Stay";
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(alive(info["pid"]));
    EXPECT_FALSE(wait_for_event(event_for("navigation", "about:blank"), 0ms));

    { std::ofstream(answer, std::ios::binary | std::ios::trunc) << "leave\n"; }
    close_and_expect_clean_exit(velmora, info);
    EXPECT_TRUE(wait_for_event(
        [](const json& e) { return e.value("event", "") == "beforeunload" && e.value("answer", "") == "leave"; }, 0ms));
    EXPECT_TRUE(wait_for_event(event_for("navigation", "about:blank"), 0ms));
}

TEST_F(PageAndWindowTest, VlDevtoolsTurnsTheInspectorOn) {
    auto velmora = start_velmora({{L"VL_DEVTOOLS", L"1"}});
    ASSERT_NE(velmora.pid(), 0u);
    const json info = wait_for_runtime_json();
    auto setting = wait_for_event(
        [](const json& e) { return e.value("event", "") == "setting" && e.value("name", "") == "AreDevToolsEnabled"; },
        window_limit);
    ASSERT_TRUE(setting);
    EXPECT_EQ((*setting)["value"], true);
    close_and_expect_clean_exit(velmora, info);
}

RECT window_rect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

TEST_F(PageAndWindowTest, TheWindowsPlaceAndMaximisedStateSurviveARestartAndADamagedFileFallsBack) {
    const fs::path state = data_folder() / "window-state.json";
    auto kept = [&] { return json::parse(wine_test::read_file(state), nullptr, false); };
    // Under Wine the desktop takes the X screen's size only once it is up
    // (1024 x 768 until then), and the first size is shrunk to it.
    ASSERT_TRUE(wine_test::wait_until(
        [] { return GetSystemMetrics(SM_CXMAXTRACK) >= 1500 && GetSystemMetrics(SM_CYMAXTRACK) >= 980; }, 10s));
    {
        auto velmora = start_velmora();
        const json info = wait_for_runtime_json();
        server_page_loaded(info);
        HWND window = main_window();
        ASSERT_NE(window, nullptr);
        SetWindowPos(window, nullptr, 60, 40, 1100, 760, SWP_NOZORDER);
        ASSERT_TRUE(wine_test::wait_until(
            [&] {
                const json k = kept();
                return k.is_object() && k["x"] == 60 && k["y"] == 40 && k["width"] == 1100 && k["height"] == 760 &&
                       k["maximized"] == false;
            },
            window_limit))
            << wine_test::read_file(state);
        ShowWindow(window, SW_MAXIMIZE);
        ASSERT_TRUE(wine_test::wait_until([&] { return kept()["maximized"] == true; }, window_limit))
            << wine_test::read_file(state);
        EXPECT_EQ(kept()["width"], 1100);
        close_and_expect_clean_exit(velmora, info);
    }
    fs::remove(data_folder() / "runtime.json");
    {
        auto velmora = start_velmora();
        const json info = wait_for_runtime_json();
        ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr && IsWindowVisible(main_window()); },
                                          window_limit));
        HWND window = main_window();
        EXPECT_TRUE(IsZoomed(window)) << "not maximised when it appeared";
        ShowWindow(window, SW_RESTORE);
        const RECT r = window_rect(window);
        EXPECT_EQ(r.left, 60);
        EXPECT_EQ(r.top, 40);
        EXPECT_EQ(r.right - r.left, 1100);
        EXPECT_EQ(r.bottom - r.top, 760);
        close_and_expect_clean_exit(velmora, info);
    }
    for (const char* text : {"{\"x\":60,\"y\":40,\"width\":", "{\"x\":-30000,\"y\":-30000,\"width\":1100,\"height\":760,\"maximized\":true}"}) {
        SCOPED_TRACE(text);
        fs::remove(data_folder() / "runtime.json");
        { std::ofstream(state, std::ios::binary | std::ios::trunc) << text; }
        auto velmora = start_velmora();
        const json info = wait_for_runtime_json();
        ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr && IsWindowVisible(main_window()); },
                                          window_limit));
        HWND window = main_window();
        if (IsZoomed(window)) ShowWindow(window, SW_RESTORE);  // a kept maximised state still counts
        RECT client{};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, 1440);
        EXPECT_EQ(client.bottom, 900);
        close_and_expect_clean_exit(velmora, info);
    }
}

}  // namespace
}  // namespace velmora
