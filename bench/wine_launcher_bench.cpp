// The Windows side of bench/wine_launcher_bench.sh: runs under Wine next to
// velmora.exe and a real node.exe, both serving the Windows tests' fixture
// server (which logs when it listens and every request it answers, with the
// time).
//
//   node alone      exec of node.exe -> the server's first answer, polled
//                   every 2 ms here; node is started the way velmora.exe
//                   starts it (the same spawn, hidden, in a job).
//   exec -> ready   exec of velmora.exe -> the server's first answer, which
//                   is velmora.exe's own readiness probe (no web view asks
//                   before it): the moment velmora.exe knows the server's
//                   port answers.
//   close -> gone   WM_CLOSE posted to the main window -> node.exe and the
//                   grandchild it started have both ended (waited on their
//                   handles), and, for reference, velmora.exe's own exit.
//
// No WebView2 Runtime exists under Wine: the window's web view runs on the
// tests' test double of it (webview2_test_runtime of the same build), which
// asks for the server's page only after the probe has found it.
//
// Both readiness times are the log's time of the first answer minus the
// wall clock just before the measured process was created; alongside, when
// node.exe was created (its process times) and when the server listened
// (its log), which split what the shell adds into the start before node and
// the wait for the probe that finds the server (passes 250 ms apart).
//
//   wine_launcher_bench.exe [runs]     (node.exe from VL_TEST_NODE_EXE)
#include "windows/wine_test_support.h"  // windows.h first

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velmora;
using Clock = std::chrono::steady_clock;

// Milliseconds since 1601 on the wall clock, as precise as the system gives.
double wall_ms() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    return static_cast<double>(t.QuadPart) / 1e4;
}

// "2026-12-13T22:30:01.123Z" as wall_ms() counts; nullopt when it is not one.
std::optional<double> iso_ms(const std::string& text) {
    SYSTEMTIME st{};
    int y, mo, d, h, mi, s, ms;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &s, &ms) != 7)
        return std::nullopt;
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return std::nullopt;
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    return static_cast<double>(t.QuadPart) / 1e4;
}

// The times of the fixture's "listening" line and of its first answer.
struct LogMarks {
    std::optional<double> listening, first_answer;
};

LogMarks read_marks(const fs::path& log) {
    LogMarks marks;
    std::istringstream in(wine_test::read_file(log));
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const auto at = iso_ms(line.substr(0, space));
        if (!at) continue;
        const std::string what = line.substr(space + 1);
        if (what.rfind("listening", 0) == 0 && !marks.listening) marks.listening = at;
        if (what.rfind("GET ", 0) == 0 && !marks.first_answer) marks.first_answer = at;
    }
    return marks;
}

fs::path data_folder() {
    PWSTR base = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
    fs::path p = fs::path(base) / L"com.tarrowind.velmora";
    CoTaskMemFree(base);
    return p;
}

// Thrown rather than exiting, so that whatever a run started is ended on
// the way out (a velmora.exe ends its server tree with it).
struct GiveUp {
    std::string why;
};

[[noreturn]] void give_up(const std::string& why) { throw GiveUp{why}; }

struct Paths {
    fs::path node, server, velmora, engine, scratch;
};

// When the process was created, as wall_ms() counts; nullopt once it is gone.
std::optional<double> created_ms(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    FILETIME created, exited, kernel, user;
    const BOOL ok = GetProcessTimes(h, &created, &exited, &kernel, &user);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    ULARGE_INTEGER t{{created.dwLowDateTime, created.dwHighDateTime}};
    return static_cast<double>(t.QuadPart) / 1e4;
}

// A server's start, in milliseconds after the exec of the measured program:
// node.exe created, listening, first answer.
struct ServerStart {
    double created_ms, listening_ms, ready_ms;
};

ServerStart server_start(double exec_at, std::optional<double> created, const LogMarks& marks) {
    if (!created || !marks.listening || !marks.first_answer) give_up("the server's start could not be timed");
    return {*created - exec_at, *marks.listening - exec_at, *marks.first_answer - exec_at};
}

ServerStart node_alone(const Paths& p) {
    const fs::path home = p.scratch / "node-alone";
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home);
    auto log = platform::open_for_append(home / "server.log");
    if (!log) give_up("server.log: " + log.message());
    auto log_for_errors = platform::duplicate_file(*log);
    if (!log_for_errors) give_up("server.log: " + log_for_errors.message());
    const std::uint16_t port = platform::free_loopback_port();

    platform::ChildSpec spec;
    spec.program = p.node;
    spec.args = {"server.js", "--port", std::to_string(port)};
    spec.working_folder = p.server;
    spec.extra_env = {{"VL_HOME", wine_test::narrow(home.native())}};
    const double exec_at = wall_ms();
    auto child = platform::spawn_child(spec, *log, *log_for_errors);
    if (!child) give_up("node.exe did not start: " + child.message());
    const auto created = created_ms(child->pid());

    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const auto end = Clock::now() + 30s;
    bool answered = false;
    while (!answered && Clock::now() < end) {
        auto reply = platform::exchange_once("127.0.0.1", port, request, 500ms, 2000ms, 64);
        answered = reply && reply->rfind("HTTP/1.1 200", 0) == 0;
        if (!answered) Sleep(2);
    }
    child->kill_and_wait();
    if (!answered) give_up("node.exe alone never answered");
    return server_start(exec_at, created, read_marks(home / "server.log"));
}

struct VelmoraRun {
    ServerStart start;
    double server_gone_ms, gone_ms, exited_ms;
};

VelmoraRun velmora_run(const Paths& p) {
    const fs::path data = data_folder();
    std::error_code ec;
    fs::create_directories(data, ec);
    fs::remove(data / "runtime.json", ec);
    fs::remove(data / "server.log", ec);
    fs::remove(data / "requests.log", ec);
    if (FindWindowW(L"Velmora", L"Velmora")) give_up("another velmora.exe runs");

    const double exec_at = wall_ms();
    auto velmora = wine_test::start(p.velmora, L"\"" + p.velmora.native() + L"\"", {},
                                    {{L"VL_NODE", p.node.native()},
                                     {L"VL_DIR", p.server.native()},
                                     {L"VL_NO_UPDATE_CHECK", L"1"},
                                     {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", p.engine.native()}});
    if (!velmora.pid()) give_up("velmora.exe did not start");

    LogMarks marks;
    if (!wine_test::wait_until([&] { return (marks = read_marks(data / "server.log")).first_answer.has_value(); }, 60s))
        give_up("the server never answered velmora.exe");
    nlohmann::json info;
    if (!wine_test::wait_until(
            [&] {
                info = nlohmann::json::parse(wine_test::read_file(data / "runtime.json"), nullptr, false);
                return info.is_object() && info.contains("grandchild");
            },
            10s))
        give_up("no runtime.json");
    const DWORD server = info["pid"], grandchild = info["grandchild"];
    const ServerStart start = server_start(exec_at, created_ms(server), marks);
    HWND window = nullptr;
    if (!wine_test::wait_until([&] { return (window = FindWindowW(L"Velmora", L"Velmora")) != nullptr; }, 30s))
        give_up("no main window");

    HANDLE tree[2] = {OpenProcess(SYNCHRONIZE, FALSE, server), OpenProcess(SYNCHRONIZE, FALSE, grandchild)};
    if (!tree[0] || !tree[1]) give_up("the server tree is not running");
    const auto closed_at = Clock::now();
    PostMessageW(window, WM_CLOSE, 0, 0);
    // One at a time, in the order they end: the node.exe server's own end,
    // and the tree's (the later of the two).
    std::optional<Clock::time_point> server_gone_at;
    for (int left = 2; left > 0; --left) {
        HANDLE running[2];
        DWORD n = 0;
        for (HANDLE h : tree)
            if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) running[n++] = h;
        if (n == 0) break;
        const DWORD waited = WaitForMultipleObjects(n, running, FALSE, 20000);
        if (waited == WAIT_TIMEOUT) give_up("the server tree outlived the close by 20 s");
        if (!server_gone_at && WaitForSingleObject(tree[0], 0) == WAIT_OBJECT_0) server_gone_at = Clock::now();
    }
    const auto gone_at = Clock::now();
    if (!server_gone_at) server_gone_at = gone_at;
    CloseHandle(tree[0]);
    CloseHandle(tree[1]);
    if (!velmora.wait(30s)) give_up("velmora.exe did not exit");
    const auto exited_at = Clock::now();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    return {start, ms(*server_gone_at - closed_at), ms(gone_at - closed_at), ms(exited_at - closed_at)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int measure(int runs) {
    auto node = wine_test::node_exe();
    if (!node) give_up("VL_TEST_NODE_EXE is not set (scripts/fetch-node-win.sh)");
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    Paths p{*node, wine_test::source_file("tests/platform/windows/fixture_server"),
            wine_test::build_file("src/main/velmora.exe"),
            wine_test::build_file("tests/platform/windows/webview2-test-runtime"), fs::path(temp) / L"vl-wine-bench"};
    if (!fs::exists(p.engine / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll"))
        give_up("no WebView2 test runtime in this build (target webview2_test_runtime)");
    fs::create_directories(p.scratch);

    // One of each first, so that every measured run finds warm file caches.
    node_alone(p);
    velmora_run(p);
    std::vector<ServerStart> alone;
    std::vector<VelmoraRun> shell;
    for (int i = 0; i < runs; ++i) {
        alone.push_back(node_alone(p));
        shell.push_back(velmora_run(p));
        const auto& n = alone.back();
        const auto& v = shell.back();
        std::printf("run %d: node alone %5.0f ms | velmora.exe %5.0f ms (node.exe created %4.0f, listening %5.0f) | "
                    "close -> server gone %5.1f ms, tree gone %5.1f ms, velmora.exe exited %4.0f ms\n",
                    i + 1, n.ready_ms, v.start.ready_ms, v.start.created_ms, v.start.listening_ms, v.server_gone_ms,
                    v.gone_ms, v.exited_ms);
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(p.scratch, ec);

    const auto med = [](const auto& rows, auto value) {
        std::vector<double> v;
        for (const auto& r : rows) v.push_back(value(r));
        return median(v);
    };
    const double node_ready = med(alone, [](const ServerStart& s) { return s.ready_ms; });
    const double shell_ready = med(shell, [](const VelmoraRun& r) { return r.start.ready_ms; });
    std::printf("\nmedian over %d runs (milliseconds after the exec)\n", runs);
    std::printf("  node.exe alone, first answer     %7.0f ms  (node.exe created at %.0f, listening at %.0f)\n",
                node_ready, med(alone, [](const ServerStart& s) { return s.created_ms; }),
                med(alone, [](const ServerStart& s) { return s.listening_ms; }));
    std::printf("  velmora.exe, server ready        %7.0f ms  (node.exe created at %.0f, listening at %.0f)\n",
                shell_ready, med(shell, [](const VelmoraRun& r) { return r.start.created_ms; }),
                med(shell, [](const VelmoraRun& r) { return r.start.listening_ms; }));
    std::printf("  shell adds                       %7.0f ms  (goal <= 300 ms)\n", shell_ready - node_ready);
    std::printf("  close -> node.exe server gone    %7.1f ms\n", med(shell, [](const VelmoraRun& r) { return r.server_gone_ms; }));
    std::printf("  close -> server tree gone        %7.1f ms  (goal <= 100 ms)\n", med(shell, [](const VelmoraRun& r) { return r.gone_ms; }));
    std::printf("  close -> velmora.exe exited      %7.0f ms\n", med(shell, [](const VelmoraRun& r) { return r.exited_ms; }));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int runs = argc > 1 ? _wtoi(argv[1]) : 5;
    if (runs < 5) {
        std::fprintf(stderr, "wine_launcher_bench: at least 5 runs\n");
        return 2;
    }
    try {
        return measure(runs);
    } catch (const GiveUp& e) {
        std::fprintf(stderr, "wine_launcher_bench: %s\n", e.why.c_str());
        return 1;
    }
}
