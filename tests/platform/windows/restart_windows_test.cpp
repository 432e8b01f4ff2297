// The restart after exit, end to end under Wine, through the path that asks
// for it in the program: an update is offered by a loopback download site,
// accepted, downloaded and verified, the server is stopped, the installer
// does not start, the install notice is shown, and the program starts again
// with its own executable and command line. Afterwards there is one instance
// with one server, and after its close nothing runs. Also: a hostile
// manifest from the same site fails the check quietly.
#include "windows/velmora_fixture.h"  // windows.h first

#include <commctrl.h>

#include "support/temp_folder.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wine_test::alive;
using wine_test::command_line_of;
using wine_test::data_folder;

const std::wstring kProgramName = L"velmora.exe";

BOOL CALLBACK count_main_window(HWND w, LPARAM count) {
    wchar_t cls[64], title[64];
    if (GetClassNameW(w, cls, 64) && GetWindowTextW(w, title, 64) && std::wstring(cls) == L"Velmora" &&
        std::wstring(title) == L"Velmora")
        ++*reinterpret_cast<int*>(count);
    return TRUE;
}

int main_windows() {
    int count = 0;
    EnumWindows(count_main_window, reinterpret_cast<LPARAM>(&count));
    return count;
}

class RestartWindowsTest : public wine_test::VelmoraWindowsTest {
protected:
    void SetUp() override {
        VelmoraWindowsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The update tests' download sites and the 0.2.0 copy of the
        // program whose update settings point at them.
        const auto sites = wine_test::env("VL_TEST_UPDATE_REFUSED");
        const auto port = wine_test::env("VL_TEST_UPDATE_PORT");
        if (!sites || !port) GTEST_SKIP() << "VL_TEST_UPDATE_REFUSED / VL_TEST_UPDATE_PORT are not set";
        site_ = wine_test::host_path(*sites + "/not-startable");
        port_ = static_cast<std::uint16_t>(std::stoi(*port));
        exe_ = wine_test::build_file("update-test/0.2.0/velmora.exe");
        // Due for an update check.
        std::error_code ec;
        fs::remove(data_folder() / "last-update-check", ec);
    }

    // A failed test may leave the program running too (the fixture ends
    // the node.exe processes).
    void TearDown() override {
        for (DWORD pid : wine_test::processes_named(kProgramName)) wine_test::end_process(pid);
        VelmoraWindowsTest::TearDown();
    }

    // The download site that offers 0.3.0, on the port the copy's settings name.
    wine_test::Started start_site() {
        const fs::path server = wine_test::source_file("tests/platform/windows/release_server/server.js");
        const fs::path log = site_ / "requests.log";
        std::error_code ec;
        fs::remove(log, ec);
        auto site = wine_test::start(node_, L"\"" + node_.native() + L"\" \"" + server.native() + L"\" \"" +
                                                site_.native() + L"\" " + std::to_wstring(port_) + L" \"" +
                                                log.native() + L"\"",
                                     site_, {}, site_ / "site.log");
        EXPECT_TRUE(wine_test::wait_until(
            [&] { return wine_test::read_file(log).find("listening") != std::string::npos; }, 30s))
            << "the download site did not listen on port " << port_ << ": " << wine_test::read_file(site_ / "site.log");
        return site;
    }

    // The report of a server other than `server` once runtime.json holds
    // one; null when none comes.
    nlohmann::json runtime_json_other_than(DWORD server) {
        nlohmann::json info;
        if (wine_test::wait_until(
                [&] {
                    info = nlohmann::json::parse(wine_test::read_file(data_folder() / "runtime.json"), nullptr, false);
                    return info.is_object() && info.contains("grandchild") && info["pid"].get<DWORD>() != server;
                },
                40s))
            return info;
        return nullptr;
    }

    // Waits for the dialog titled `title` showing `text` and clicks the
    // button showing `button_text`.
    void answer_dialog(const std::wstring& title, const std::wstring& text, const std::wstring& button_text) {
        const std::string failure = wine_test::answer_dialog(title, text, button_text, 60s);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    fs::path site_;
    std::uint16_t port_ = 0;
};

TEST_F(RestartWindowsTest, AFailedUpdateRestartsTheProgramWithItsOwnCommandLine) {
    auto site = start_site();
    ASSERT_FALSE(HasFailure());

    // The server folder comes only from the command line, and an argument
    // with a space and an empty one must survive the restart as they are.
    const std::wstring args = L" --vl-dir \"" + server_dir_.native() + L"\" \"two words\" \"\" last";
    const std::wstring line = L"\"" + exe_.native() + L"\"" + args;
    auto first = start_velmora({{L"VL_DIR", std::nullopt}, {L"VL_NO_UPDATE_CHECK", std::nullopt}}, args, site_);
    ASSERT_NE(first.pid(), 0u);
    ASSERT_EQ(command_line_of(first.pid()), line) << "the command line of a process cannot be read";
    const auto before = runtime_json_other_than(0);
    ASSERT_TRUE(before.is_object()) << "the first instance started no server";
    const DWORD first_server = before["pid"], first_grandchild = before["grandchild"];

    // After its pause the update service asks the site and offers 0.3.0.
    answer_dialog(L"Update available", L"0.3.0", L"Install and restart");
    // The download verifies; the server is stopped before the installer,
    // which Windows refuses to start: the install notice.
    answer_dialog(L"Update", L"could not be installed", L"OK");
    EXPECT_FALSE(alive(first_server));
    EXPECT_FALSE(alive(first_grandchild));
    // Asked to stop (its input closed) before the installer's turn.
    EXPECT_EQ(wine_test::read_file(data_folder() / "stop.log"), std::to_string(first_server) + " asked to stop, grace 5000\n");
    EXPECT_NE(wine_test::read_file(data_folder() / "velmora.log").find("server ended when asked: its input closed"),
              std::string::npos);

    // The program ends (status 0) and a new run of it starts.
    EXPECT_EQ(first.wait(30s), 0u);
    std::vector<DWORD> instances;
    ASSERT_TRUE(wine_test::wait_until(
        [&] { return !(instances = wine_test::processes_named(kProgramName)).empty(); }, 10s))
        << "no new instance";
    ASSERT_EQ(instances.size(), 1u);
    const DWORD second = instances[0];
    EXPECT_NE(second, first.pid());
    EXPECT_EQ(command_line_of(second), line);

    // Its server, started from the folder its arguments name.
    const auto after = runtime_json_other_than(first_server);
    ASSERT_TRUE(after.is_object()) << "the new instance started no server";
    const DWORD server = after["pid"], grandchild = after["grandchild"];
    EXPECT_TRUE(fs::equivalent(wine_test::widen(after["cwd"].get<std::string>()), server_dir_));
    EXPECT_EQ(after["VL_HOME"], wine_test::narrow(data_folder().native()));
    ASSERT_TRUE(wine_test::wait_until([] { return main_windows() > 0; }, 30s));
    // The first instance has ended, and what it started it started before
    // that; the new one's server answered: a second of either shows now.
    EXPECT_EQ(wine_test::processes_named(kProgramName), std::vector<DWORD>{second});
    EXPECT_EQ(main_windows(), 1);
    EXPECT_EQ(wine_test::processes_named(L"node.exe", second), std::vector<DWORD>{server});

    // Its close ends it and its server tree: nothing of the test runs.
    PostMessageW(FindWindowW(L"Velmora", L"Velmora"), WM_CLOSE, 0, 0);
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, second);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_TRUE(wine_test::wait_until([&] { return !alive(server) && !alive(grandchild); }, 5s));
    TerminateProcess(site.handle(), 0);
    EXPECT_TRUE(site.wait(5s).has_value());
    EXPECT_TRUE(wine_test::processes_named(kProgramName).empty());
    std::vector<DWORD> left;
    for (DWORD pid : wine_test::processes_named(L"node.exe"))
        if (std::find(nodes_before_.begin(), nodes_before_.end(), pid) == nodes_before_.end()) left.push_back(pid);
    EXPECT_TRUE(left.empty()) << left.size() << " node.exe still run";
}

// A valid, newer manifest (3 MB, under the size cap) with one ignored
// member nested 1,500,000 arrays deep: the check fails quietly (velmora.log
// says why, no dialog) and the program runs on with its server.
TEST_F(RestartWindowsTest, AManifestNestedTooDeepFailsTheCheckQuietlyAndTheProgramRunsOn) {
    testing_support::TempFolder deep_site("vl-deep-site-");
    site_ = deep_site.path();
    {
        std::ofstream out(site_ / "latest.json", std::ios::binary);
        const std::string entry = R"({"url": "http://127.0.0.1:)" + std::to_string(port_) +
                                  R"(/Velmora_9.9.9_x64-setup.exe", "signature": "c2ln"})";
        out << R"({"version": "9.9.9", "platforms": {"windows-x86_64-nsis": )" << entry
            << R"(, "windows-x86_64": )" << entry << R"(}, "ignored": )" << std::string(1'500'000, '[')
            << std::string(1'500'000, ']') << "}";
    }
    std::error_code ec;
    fs::remove(data_folder() / "velmora.log", ec);
    auto site = start_site();
    ASSERT_FALSE(HasFailure());

    auto program = start_velmora({{L"VL_NO_UPDATE_CHECK", std::nullopt}});
    ASSERT_NE(program.pid(), 0u);
    const auto info = runtime_json_other_than(0);
    ASSERT_TRUE(info.is_object()) << "no server";
    const DWORD server = info["pid"];
    // After its pause the update service asks the site and reads the answer.
    std::string log;
    ASSERT_TRUE(wine_test::wait_until(
        [&] {
            log = wine_test::read_file(data_folder() / "velmora.log");
            return log.find("update check") != std::string::npos && log.find("update check: off") == std::string::npos;
        },
        90s))
        << log;
    EXPECT_NE(wine_test::read_file(site_ / "requests.log").find("GET /latest.json 200\n"), std::string::npos);
    EXPECT_NE(log.find("update check failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("nest deeper than 64 levels"), std::string::npos) << log;
    EXPECT_FALSE(wine_test::find_dialog(L"Update available").hwnd);
    EXPECT_FALSE(program.wait(0ms)) << "the program ended";
    EXPECT_TRUE(alive(server));
    EXPECT_EQ(main_windows(), 1);

    PostMessageW(FindWindowW(L"Velmora", L"Velmora"), WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait(30s), 0u);
    TerminateProcess(site.handle(), 0);
    EXPECT_TRUE(site.wait(5s).has_value());
}

}  // namespace
}  // namespace velmora
