// velmora.exe end to end under Wine with a real node.exe: the server start,
// the window, the close, a kill of the program, a second start, and the
// failures that reach the user.
#include "windows/velmora_fixture.h"  // windows.h first

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wine_test::alive;
using wine_test::data_folder;
using wine_test::main_window;
using wine_test::VelmoraWindowsTest;
using wine_test::window_limit;

// Titles of the visible top-level windows that belong to `server` or to a
// console host (conhost.exe), one a line.
std::wstring visible_windows_of_server_or_console(DWORD server) {
    struct Search {
        DWORD server;
        std::vector<DWORD> consoles;
        std::wstring found;
    } search{server, wine_test::processes_named(L"conhost.exe"), {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            const bool watched =
                owner == s->server || std::find(s->consoles.begin(), s->consoles.end(), owner) != s->consoles.end();
            if (watched && IsWindowVisible(window)) {
                wchar_t title[256];
                const int n = GetWindowTextW(window, title, 256);
                s->found += std::wstring(title, n > 0 ? n : 0) + L" (process " + std::to_wstring(owner) + L")\n";
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The start page was given a failure text (the program's last step of a
// failed start).
bool failure_shown(const nlohmann::json& e) { return e.value("event", "") == "script" && e.value("kind", "") == "vlFail"; }

TEST_F(VelmoraWindowsTest, StartsTheServerHiddenShowsTheWindowAndEndsTheTreeOnClose) {
    { std::ofstream(data_folder() / "server.log", std::ios::binary) << "kept\n"; }
    // A window is never larger than the desktop allows. Under Wine the
    // desktop takes the X screen's size only once it is up; until then it
    // counts as 1024 x 768.
    ASSERT_TRUE(wine_test::wait_until(
        [] { return GetSystemMetrics(SM_CXMAXTRACK) >= 1500 && GetSystemMetrics(SM_CYMAXTRACK) >= 980; }, 10s))
        << "the display is too small for a 1440 x 900 window: " << GetSystemMetrics(SM_CXMAXTRACK) << " x "
        << GetSystemMetrics(SM_CYMAXTRACK);
    auto velmora = start_velmora({{L"VL_APP", L"inherited"}, {L"VL_HOME", L"C:\\elsewhere"}});
    ASSERT_NE(velmora.pid(), 0u);
    auto info = wait_for_runtime_json();

    // The server's own report of its start.
    const DWORD server = info["pid"], grandchild = info["grandchild"];
    EXPECT_TRUE(fs::equivalent(wine_test::widen(info["execPath"].get<std::string>()), node_));
    ASSERT_EQ(info["argv"].size(), 3u);
    EXPECT_EQ(fs::path(wine_test::widen(info["argv"][0].get<std::string>())).filename(), "server.js");
    EXPECT_EQ(info["argv"][1], "--port");
    EXPECT_GT(std::stoi(info["argv"][2].get<std::string>()), 0);
    EXPECT_TRUE(fs::equivalent(wine_test::widen(info["cwd"].get<std::string>()), server_dir_));
    EXPECT_EQ(info["VL_HOME"], wine_test::narrow(data_folder().native()));
    EXPECT_EQ(info["VL_APP"], "1");
    // Its input is the stop request: a pipe, open and empty while it runs.
    EXPECT_EQ(info["stdin"], "open");
    // Started hidden: no visible window belongs to the server, nor to a
    // console host shown for it.
    EXPECT_TRUE(alive(server));
    const auto shown = visible_windows_of_server_or_console(server);
    EXPECT_TRUE(shown.empty()) << "a visible window of the server or a console: " << wine_test::narrow(shown);

    // The window: class and title "Velmora", 1440 x 900 client at 96 DPI,
    // and no smaller than 900 x 600.
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
    HWND window = main_window();
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1440);
    EXPECT_EQ(client.bottom, 900);
    SetWindowPos(window, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 900);
    EXPECT_EQ(client.bottom, 600);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(velmora.wait(20s), 0u);
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(server) && !alive(grandchild); }, 5s));
    // Asked before its tree was ended: it saw the end of its input.
    EXPECT_EQ(wine_test::read_file(data_folder() / "stop.log"), std::to_string(server) + " asked to stop, grace 5000\n");
    EXPECT_NE(wine_test::read_file(data_folder() / "velmora.log").find("server ended when asked: its input closed"),
              std::string::npos);

    const std::string log = wine_test::read_file(data_folder() / "server.log");
    EXPECT_EQ(log.rfind("kept\n", 0), 0u);
    EXPECT_NE(log.find("fixture: stdout line"), std::string::npos) << log;
    EXPECT_NE(log.find("fixture: stderr line"), std::string::npos) << log;
}

TEST_F(VelmoraWindowsTest, KillingTheProgramEndsTheServerTreeThroughTheJob) {
    auto velmora = start_velmora();
    auto info = wait_for_runtime_json();
    const DWORD server = info["pid"], grandchild = info["grandchild"];
    ASSERT_TRUE(alive(server) && alive(grandchild));
    TerminateProcess(velmora.handle(), 1);
    EXPECT_EQ(velmora.wait(10s), 1u);
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(server) && !alive(grandchild); }, 5s));
}

TEST_F(VelmoraWindowsTest, TheEndOfTheSessionStopsTheServerBeforeTheProcessIsEnded) {
    auto velmora = start_velmora();
    auto info = wait_for_runtime_json();
    const DWORD server = info["pid"], grandchild = info["grandchild"];
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
    // What the system sends at log-off; it ends the process once this
    // returns, so the server must be gone by then.
    DWORD_PTR ignored = 0;
    ASSERT_NE(SendMessageTimeoutW(main_window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &ignored), 0);
    EXPECT_EQ(ignored, TRUE) << "the end of the session is never vetoed";
    ASSERT_NE(SendMessageTimeoutW(main_window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &ignored), 0);
    EXPECT_FALSE(alive(server));
    // Asked first, while the end of the session waited.
    EXPECT_EQ(wine_test::read_file(data_folder() / "stop.log"), std::to_string(server) + " asked to stop, grace 5000\n");
    EXPECT_FALSE(IsWindowVisible(main_window())) << "the window stays up while the server stops";
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(grandchild); }, 5s));
    // The exit handling ran once; a close afterwards still ends the program.
    PostMessageW(main_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(velmora.wait(20s), 0u);
}

// A second start brings the window back as the user left it: a minimised
// one is restored, a maximised one stays maximised.
TEST_F(VelmoraWindowsTest, ASecondStartHandsOverStartsNoServerAndRestoresTheWindow) {
    auto first = start_velmora();
    auto info = wait_for_runtime_json();
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
    HWND window = main_window();
    const auto nodes_before = wine_test::processes_named(L"node.exe").size();
    struct Case {
        const char* name;
        std::vector<int> commands;  // ShowWindow commands, in order
        bool maximized_after;
    } cases[] = {
        {"minimised", {SW_RESTORE, SW_MINIMIZE}, false},
        {"maximised", {SW_MAXIMIZE}, true},
        {"minimised from maximised", {SW_MAXIMIZE, SW_MINIMIZE}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int command : c.commands) ShowWindow(window, command);
        ASSERT_TRUE(wine_test::wait_until([&] { return (IsIconic(window) != FALSE) == (c.commands.back() == SW_MINIMIZE); }, 5s));

        // The first instance acts while it handles the hand-off message, which
        // the second start waits for before it exits.
        auto second = start_velmora({}, L" --vl-dir elsewhere");
        EXPECT_EQ(second.wait(20s), 0u);
        EXPECT_TRUE(IsIconic(window) == FALSE && IsWindowVisible(window));
        EXPECT_EQ(IsZoomed(window) != FALSE, c.maximized_after);
        EXPECT_EQ(wine_test::processes_named(L"node.exe").size(), nodes_before);
        EXPECT_FALSE(first.wait(0ms)) << "the first instance keeps running";
        ShowWindow(window, SW_RESTORE);
    }

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(20s), 0u);
}

// An instance running elevated holds a mutex a normal start may not open
// (its access list is an administrator's; here an empty one stands in).
// The normal start says so in a box and ends: it starts no server, shows no
// window and leaves the running instance's runtime.json alone.
TEST_F(VelmoraWindowsTest, AnInstanceWithAdministratorRightsIsNotRunOverAndTheUserIsTold) {
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ACL empty;
    ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, TRUE, L"com.tarrowind.velmora-sim");
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another velmora.exe runs";
    const std::string runtime = R"({"url":"http://127.0.0.1:9/","pid":4})";
    std::ofstream(data_folder() / "runtime.json", std::ios::binary) << runtime;
    const auto nodes_before = wine_test::processes_named(L"node.exe").size();

    auto second = start_velmora();
    const std::string answered =
        wine_test::answer_dialog(L"Velmora", L"Velmora is already running with administrator rights. Close it, then open Velmora again.",
                                 L"OK", window_limit);
    EXPECT_EQ(answered, "");
    EXPECT_EQ(second.wait(20s), 0u);
    EXPECT_EQ(wine_test::read_file(data_folder() / "runtime.json"), runtime);
    EXPECT_EQ(wine_test::processes_named(L"node.exe").size(), nodes_before);
    EXPECT_EQ(main_window(), nullptr);
    if (second.wait(0ms) == std::nullopt) wine_test::end_process(second.pid());
    CloseHandle(mutex);
}

TEST_F(VelmoraWindowsTest, ARuntimePidOfANewerUnrelatedProcessSurvivesTheExit) {
    auto velmora = start_velmora({{L"VL_FIXTURE_MODE", L"exit"}});
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
    // The server has run (and the start deleted the old runtime.json) once
    // its line is in the log.
    ASSERT_TRUE(wine_test::wait_until(
        [] { return wine_test::read_file(data_folder() / "server.log").find("asked to end at once") != std::string::npos; },
        30s));
    // A process started after runtime.json was written, named in it.
    const fs::path runtime_json = data_folder() / "runtime.json";
    { std::ofstream(runtime_json) << R"({"pid": 0})"; }
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    ASSERT_TRUE(GetFileAttributesExW(runtime_json.c_str(), GetFileExInfoStandard, &facts));
    auto unrelated = wine_test::start(node_, L"\"" + node_.native() + L"\" -e \"setInterval(() => {}, 1000)\"", {}, {},
                                      data_folder() / "unrelated.log");
    ASSERT_NE(unrelated.pid(), 0u);
    // Only the content changes: the file keeps its time, to the 100 ns.
    { std::ofstream(runtime_json) << R"({"pid": )" << unrelated.pid() << "}"; }
    {
        HANDLE file = CreateFileW(runtime_json.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const BOOL kept = SetFileTime(file, nullptr, nullptr, &facts.ftLastWriteTime);
        CloseHandle(file);
        ASSERT_TRUE(kept);
    }
    PostMessageW(main_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(velmora.wait(20s), 0u);
    EXPECT_TRUE(alive(unrelated.pid()));
}

TEST_F(VelmoraWindowsTest, ARuntimePidFromAnEarlierRunIsEndedWithItsTree) {
    // An earlier run's server, not in any job of ours, with its grandchild.
    auto earlier = wine_test::start(node_, L"\"" + node_.native() + L"\" server.js --port 0", server_dir_,
                                    {{L"VL_HOME", data_folder().native()}}, data_folder() / "earlier.log");
    auto info = wait_for_runtime_json();
    const DWORD server = info["pid"], grandchild = info["grandchild"];
    // Written moments after the process started, usually within the same second.
    { std::ofstream(data_folder() / "runtime.json") << R"({"pid": )" << server << "}"; }
    // This start finds no node, so its only stop is the runtime.json pid.
    auto velmora = start_velmora({{L"VL_NODE", std::nullopt}, {L"PATH", L"C:\\windows\\system32"}});
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
    ASSERT_TRUE(wait_for_event(failure_shown)) << "the start page was not told that node.exe is missing";
    PostMessageW(main_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(velmora.wait(20s), 0u);
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(server) && !alive(grandchild); }, 5s));
}

// Failures the user sees on the start page: the program keeps running, and
// closing it still runs the exit handling and leaves nothing behind.
TEST_F(VelmoraWindowsTest, FailuresLeaveNothingRunningAfterTheClose) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::wstring, std::optional<std::wstring>>> env;
        bool data_folder_is_a_file;
    } cases[] = {
        {"no node.exe", {{L"VL_NODE", std::nullopt}, {L"PATH", L"C:\\windows\\system32"}}, false},
        {"server exits at once", {{L"VL_FIXTURE_MODE", L"exit"}}, false},
        {"data folder not creatable", {}, true},
    };
    const fs::path moved = data_folder().parent_path() / L"com.tarrowind.velmora.moved";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto nodes_before = wine_test::processes_named(L"node.exe").size();
        if (c.data_folder_is_a_file) {
            fs::remove_all(moved);
            fs::rename(data_folder(), moved);
            std::ofstream(data_folder()) << "a file where the folder should be";
        }
        const std::size_t events_before = engine_events().size();
        auto velmora = start_velmora(c.env);
        ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
        ASSERT_TRUE(wait_for_event(failure_shown, 40s, events_before)) << "no failure text reached the page";
        EXPECT_FALSE(velmora.wait(0ms)) << "keeps running with its message";
        PostMessageW(main_window(), WM_CLOSE, 0, 0);
        EXPECT_EQ(velmora.wait(20s), 0u);
        EXPECT_TRUE(wine_test::wait_until(
            [&] { return wine_test::processes_named(L"node.exe").size() <= nodes_before; }, 5s));
        if (c.data_folder_is_a_file) {
            fs::remove(data_folder());
            fs::rename(moved, data_folder());
        }
    }
}

// A server that ignores both requests is ended, tree included, once the
// grace is over; the program ends only after that.
TEST_F(VelmoraWindowsTest, AServerThatIgnoresTheRequestIsEndedWithItsTreeAfterTheGrace) {
    auto velmora = start_velmora({{L"VL_FIXTURE_MODE", L"stubborn"}});
    auto info = wait_for_runtime_json();
    const DWORD server = info["pid"], grandchild = info["grandchild"];
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
    PostMessageW(main_window(), WM_CLOSE, 0, 0);
    // Far above the 5 s grace: a failure means the tree was never ended.
    EXPECT_EQ(velmora.wait(60s), 0u);
    EXPECT_FALSE(alive(server));
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(grandchild); }, 5s));
    const std::string stops = wine_test::read_file(data_folder() / "stop.log");
    EXPECT_NE(stops.find(std::to_string(server) + " asked to stop, grace 5000, ignored"), std::string::npos) << stops;
    const std::string log = wine_test::read_file(data_folder() / "velmora.log");
    EXPECT_NE(log.find("server did not end within 5000 ms of being asked: its tree is ended by force"), std::string::npos)
        << log;
}

// A start while the first instance closes: the first keeps its mutex until
// its tree is gone and does not act on the hand-off; the second waits for
// the mutex and runs as the first instance.
TEST_F(VelmoraWindowsTest, ASecondStartDuringACloseRunsOnceTheFirstHasEnded) {
    auto first = start_velmora({{L"VL_FIXTURE_MODE", L"stubborn"}});
    auto info = wait_for_runtime_json();
    const DWORD first_server = info["pid"];
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, window_limit));
    PostMessageW(main_window(), WM_CLOSE, 0, 0);
    // Closing: the server has been asked.
    ASSERT_TRUE(wine_test::wait_until(
        [] { return wine_test::read_file(data_folder() / "stop.log").find("asked to stop") != std::string::npos; }, 30s));
    EXPECT_FALSE(first.wait(0ms));
    std::error_code ec;
    fs::remove(data_folder() / "runtime.json", ec);

    auto second = start_velmora();
    EXPECT_EQ(first.wait(60s), 0u);
    auto again = wait_for_runtime_json();
    EXPECT_NE(again["pid"], first_server);
    EXPECT_FALSE(second.wait(0ms)) << "the second start ended instead of running";
    EXPECT_FALSE(alive(first_server));
    ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr && IsWindowVisible(main_window()); }, window_limit));
    PostMessageW(main_window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(second.wait(30s), 0u);
    EXPECT_FALSE(alive(again["pid"].get<DWORD>()));
}

}  // namespace
}  // namespace velmora
