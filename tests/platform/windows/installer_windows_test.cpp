// The real installers under Wine: the NSIS installer's per-user install,
// uninstall, switches and longest argument line, the Windows Installer
// package's launch and major upgrade, and self-updates of an installed 0.2.0
// to 0.3.0 from a loopback download site (one refused for arguments the
// installer could not carry), the prompt answered from outside. The update-test
// copies' installers ship node.exe and a server folder of their version, and
// the self-update runs on those alone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "windows/wine_test_support.h"  // windows.h first

#include <commctrl.h>
#include <knownfolders.h>
#include <msi.h>
#include <msiquery.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winternl.h>

#include "platform/files.h"
#include "support/temp_folder.h"
#include "updates/installer_command.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wine_test::widen;

const wchar_t* const kUpgradeCode = L"{186B3838-91E3-4D2A-8F99-AC9AA746F8C8}";  // the package's, never changes
const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.tarrowind.velmora";

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR base = nullptr;
    SHGetKnownFolderPath(id, 0, nullptr, &base);
    fs::path p(base);
    CoTaskMemFree(base);
    return p;
}

fs::path install_folder() { return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Velmora"; }
fs::path installed_exe() { return install_folder() / L"velmora.exe"; }
fs::path data_folder() { return known_folder(FOLDERID_LocalAppData) / L"com.tarrowind.velmora"; }
fs::path shortcut() { return known_folder(FOLDERID_Programs) / L"Velmora.lnk"; }

HWND main_window() { return FindWindowW(L"Velmora", L"Velmora"); }

// What the update-test copies' installers bundle (their version's marker
// file names it).
fs::path bundled_node() { return install_folder() / L"node" / L"node.exe"; }
fs::path bundled_server() { return install_folder() / L"velmora"; }

std::wstring env_wide(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// Every node.exe the program could find other than a bundled one: in a
// folder of PATH, or installed under Program Files or the user's programs.
std::vector<fs::path> node_exes_outside_the_bundle() {
    std::vector<fs::path> found;
    const std::wstring path = env_wide(L"PATH");
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(L';', start), path.size());
        const fs::path candidate = fs::path(path.substr(start, end - start)) / L"node.exe";
        if (end > start && fs::exists(candidate)) found.push_back(candidate);
        start = end + 1;
    }
    for (const fs::path& root : {fs::path(env_wide(L"ProgramFiles")), known_folder(FOLDERID_LocalAppData) / L"Programs"}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            if (_wcsicmp(it->path().filename().c_str(), L"node.exe") == 0) found.push_back(it->path());
    }
    return found;
}

// Answers the dialog by the button's text; fails with `context` otherwise.
void answer_dialog(const std::wstring& title, const std::wstring& text, const std::wstring& button,
                   const std::string& context) {
    const std::string failure = wine_test::answer_dialog(title, text, button, 90s);
    ASSERT_TRUE(failure.empty()) << failure << "\n" << context;
}

std::optional<std::wstring> registry_text(const wchar_t* value) {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

// A value of the velmora: link scheme's registration under
// HKCU\Software\Classes\velmora (`value` null: the key's default value).
std::optional<std::wstring> link_scheme_text(const std::wstring& subkey, const wchar_t* value) {
    const std::wstring key = L"Software\\Classes\\velmora" + subkey;
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

bool link_scheme_registered() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\velmora", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// velmora://open/... starts the installed program with the link as its one
// argument.
void expect_link_scheme_for(const fs::path& exe) {
    EXPECT_EQ(link_scheme_text(L"", nullptr), L"URL:Velmora");
    EXPECT_EQ(link_scheme_text(L"", L"URL Protocol"), L"");
    EXPECT_EQ(link_scheme_text(L"\\DefaultIcon", nullptr), L"\"" + exe.native() + L"\",0");
    EXPECT_EQ(link_scheme_text(L"\\shell\\open\\command", nullptr), L"\"" + exe.native() + L"\" \"%1\"");
}

// The ProductVersion string of a file's version record.
std::wstring product_version(const fs::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return L"";
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"";
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\000004b0\\ProductVersion", &value, &length)) return L"";
    return std::wstring(static_cast<const wchar_t*>(value));
}

// The ProductCode of a Windows Installer package; empty when unreadable.
std::wstring product_code(const fs::path& package) {
    MSIHANDLE database = 0;
    if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS) return L"";
    wchar_t code[64] = L"";
    DWORD size = 64;
    MSIHANDLE view = 0, record = 0;
    if (MsiDatabaseOpenViewW(database, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'", &view) ==
            ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS)
        MsiRecordGetStringW(record, 1, code, &size);
    if (record) MsiCloseHandle(record);
    if (view) MsiCloseHandle(view);
    MsiCloseHandle(database);
    return code;
}

// Whether Windows Installer has the product of `package` installed.
bool product_installed(const fs::path& package) {
    const std::wstring code = product_code(package);
    return !code.empty() && MsiQueryProductStateW(code.c_str()) == INSTALLSTATE_DEFAULT;
}

// Whether Windows Installer knows the product of `package` at all (installed,
// advertised or half removed).
bool product_known(const fs::path& package) {
    const std::wstring code = product_code(package);
    return !code.empty() && MsiQueryProductStateW(code.c_str()) != INSTALLSTATE_UNKNOWN;
}

using wine_test::command_line_of;

// The one running velmora.exe, once there is exactly one (nullopt after `limit`).
std::optional<DWORD> the_one_velmora(std::chrono::milliseconds limit) {
    std::optional<DWORD> pid;
    wine_test::wait_until(
        [&] {
            auto all = wine_test::processes_named(L"velmora.exe");
            if (all.size() == 1) pid = all[0];
            return pid.has_value();
        },
        limit);
    return pid;
}

std::optional<DWORD> run_to_end(const fs::path& program, const std::wstring& arguments,
                                const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& env = {}) {
    auto process = wine_test::start(program, L"\"" + program.native() + L"\" " + arguments, {}, env);
    if (process.pid() == 0) {
        ADD_FAILURE() << program.string() << " could not be started";
        return std::nullopt;
    }
    const auto code = process.wait(180s);
    // Said here: the callers in the set-up and tear-down do not check.
    if (!code) ADD_FAILURE() << program.string() << " " << wine_test::narrow(arguments) << " still ran after 180 s";
    return code;
}

class InstallerWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto node = wine_test::node_exe();
        if (!node) GTEST_SKIP() << "VL_TEST_NODE_EXE is not set (scripts/fetch-node-win.sh)";
        node_ = *node;
        ASSERT_TRUE(wine_test::processes_named(L"velmora.exe").empty()) << "another velmora.exe runs";
        remove_installation();
        // A server folder whose path needs quoting on a command line.
        fs::copy(wine_test::source_file("tests/platform/windows/fixture_server"), fixture_, fs::copy_options::recursive);
        std::error_code ec;
        fs::create_directories(data_folder(), ec);
        fs::remove(data_folder() / "runtime.json", ec);
        fs::remove(data_folder() / "last-update-check", ec);
        fs::remove(data_folder() / "requests.log", ec);
        fs::remove(data_folder() / "velmora.log", ec);
        { std::ofstream(data_folder() / "kept-by-the-user.txt", std::ios::binary) << "mine\n"; }
    }

    void TearDown() override {
        // Programs the installers started for this test.
        for (DWORD pid : wine_test::processes_named(L"velmora.exe")) {
            if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
                TerminateProcess(h, 1);
                WaitForSingleObject(h, 10000);
                CloseHandle(h);
            }
        }
        remove_installation();
    }

    // Whatever an earlier case left installed, by either installer.
    void remove_installation() {
        for (const auto& msi : {installers_ / ("Velmora_" + version_ + "_x64_en-US.msi"),
                                update_copy("0.2.0") / "Velmora_0.2.0_x64_en-US.msi",
                                update_copy("0.3.0") / "Velmora_0.3.0_x64_en-US.msi", prerelease_msi()})
            if (fs::exists(msi) && product_known(msi)) run_to_end(msiexec(), L"/x \"" + msi.native() + L"\" /quiet");
        // In place (_?=), the uninstaller ends only once it is done; started
        // the usual way it runs on from a copy in the temporary folder, still
        // removing files while the removal below lists them.
        if (fs::exists(install_folder() / L"uninstall.exe"))
            run_to_end(install_folder() / L"uninstall.exe", L"/S _?=" + install_folder().native());
        if (auto removed = platform::remove_folder_tree(install_folder()); !removed) ADD_FAILURE() << removed.message();
    }

    static fs::path msiexec() { return known_folder(FOLDERID_System) / L"msiexec.exe"; }
    // The 0.3.0 package as a 0.3.0-beta.1 build makes it: its own product
    // code, the same package version.
    static fs::path prerelease_msi() {
        return wine_test::build_file("update-test/prerelease/Velmora_0.3.0-beta.1_x64_en-US.msi");
    }
    static fs::path update_copy(const std::string& version) {
        return wine_test::build_file("update-test/" + version + "/installers");
    }

    // The environment the installed program gets through the installer;
    // without the test's node.exe it has to find its own.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> program_env(bool update_check,
                                                                                  bool test_node = true) const {
        std::vector<std::pair<std::wstring, std::optional<std::wstring>>> env{
            {L"VL_NODE", test_node ? std::optional<std::wstring>(node_.native()) : std::nullopt},
            {L"VL_DIR", std::nullopt}};
        env.emplace_back(L"VL_NO_UPDATE_CHECK", update_check ? std::nullopt : std::optional<std::wstring>(L"1"));
        // The web view runs on the test double of the WebView2 Runtime, and
        // no other WebView2 override leaks in.
        env.emplace_back(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", test_runtime_.native());
        for (const wchar_t* name : {L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                    L"WEBVIEW2_RELEASE_CHANNELS", L"WEBVIEW2_CHANNEL_SEARCH_KIND",
                                    L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"})
            env.emplace_back(name, std::nullopt);
        return env;
    }

    nlohmann::json wait_for_server(std::optional<DWORD> other_than = std::nullopt) {
        nlohmann::json info;
        wine_test::wait_until(
            [&] {
                info = nlohmann::json::parse(wine_test::read_file(data_folder() / "runtime.json"), nullptr, false);
                return info.is_object() && info.contains("grandchild") &&
                       (!other_than || info["pid"].get<DWORD>() != *other_than);
            },
            60s);
        return info;
    }

    // node.exe serving `folder` on the test port; its request log is site.log.
    wine_test::Started start_site(const fs::path& folder, const std::string& port, bool slow = false) {
        std::error_code ec;
        fs::remove(site_log_, ec);
        const fs::path script = wine_test::source_file("tests/platform/windows/release_server/server.js");
        auto site = wine_test::start(node_,
                                     L"\"" + node_.native() + L"\" \"" + script.native() + L"\" \"" + folder.native() +
                                         L"\" " + widen(port) + L" \"" + site_log_.native() + L"\"" +
                                         (slow ? L" slow" : L""),
                                     {}, {}, dir_.path() / "site.out");
        EXPECT_TRUE(wine_test::wait_until(
            [&] { return wine_test::read_file(site_log_).find("listening") != std::string::npos; }, 30s))
            << wine_test::read_file(dir_.path() / "site.out");
        return site;
    }

    // An installed 0.2.0 started with `args` on the node.exe and server
    // folder its installer shipped, with the loopback site offering 0.3.0:
    // where each NSIS self-update starts. Skips without the update-test
    // build; the caller returns on a skip or a fatal failure.
    struct RunningOldVersion {
        wine_test::Started site;
        wine_test::Started program;
        DWORD server = 0;
    };
    void start_installed_old_version(const std::wstring& args, RunningOldVersion& old) {
        const auto release = wine_test::env("VL_TEST_UPDATE_RELEASE");
        const auto port = wine_test::env("VL_TEST_UPDATE_PORT");
        if (!release || !port) GTEST_SKIP() << "VL_TEST_UPDATE_RELEASE / VL_TEST_UPDATE_PORT are not set";
        const auto elsewhere = node_exes_outside_the_bundle();
        ASSERT_TRUE(elsewhere.empty()) << "this prefix has Node.js: " << elsewhere.front().string();
        ASSERT_EQ(run_to_end(update_copy("0.2.0") / "Velmora_0.2.0_x64-setup.exe", L"/S"), 0u);
        ASSERT_EQ(product_version(installed_exe()), L"0.2.0");
        expect_bundle_of("0.2.0", "0.3.0");

        old.site = start_site(wine_test::host_path(*release), *port);
        // Started in a folder of its own, where the update must start the
        // new version too; its web view has a browser process (the test
        // runtime's), which must be let go before the installer runs.
        fs::create_directories(work_);
        auto env = program_env(true, false);
        env.emplace_back(L"VL_TEST_WEBVIEW2_LOG", engine_log_.native());
        env.emplace_back(L"VL_TEST_WEBVIEW2_BROWSER", L"1");
        old.program = wine_test::start(installed_exe(), L"\"" + installed_exe().native() + L"\" " + args, work_, env);
        ASSERT_NE(old.program.pid(), 0u);
        auto first = wait_for_server();
        expect_the_bundled_page(first);
        if (HasFatalFailure()) return;
        old.server = first["pid"].get<DWORD>();
    }

    // Waits for the update prompt of the running program and accepts it.
    void accept_the_update_prompt() {
        answer_dialog(L"Update available", L"Velmora 0.3.0 is available (you have 0.2.0).", L"Install and restart",
                      wine_test::read_file(site_log_));
    }

    // The bundled server `info` reports ran on the bundled node.exe and its
    // page was asked for by the web view.
    void expect_the_bundled_page(const nlohmann::json& info) {
        ASSERT_TRUE(info.is_object());
        EXPECT_TRUE(fs::equivalent(widen(info["execPath"].get<std::string>()), bundled_node()));
        EXPECT_TRUE(fs::equivalent(widen(info["cwd"].get<std::string>()), bundled_server()));
        const std::string page_request = std::to_string(info["pid"].get<DWORD>()) + " GET / VelmoraTestRuntime";
        EXPECT_TRUE(wine_test::wait_until(
            [&] {
                return wine_test::read_file(data_folder() / "requests.log").find(page_request) != std::string::npos;
            },
            60s))
            << wine_test::read_file(data_folder() / "requests.log");
    }

    // The update-test copy of `version`'s bundle is what is installed.
    static void expect_bundle_of(const std::string& version, const std::string& other_version) {
        EXPECT_TRUE(fs::exists(bundled_node()));
        EXPECT_TRUE(fs::exists(bundled_server() / L"server.js"));
        EXPECT_EQ(wine_test::read_file(bundled_server() / L"bundle-version.txt"), version + "\n");
        EXPECT_TRUE(fs::exists(bundled_server() / widen("from-" + version + ".txt")));
        EXPECT_FALSE(fs::exists(bundled_server() / widen("from-" + other_version + ".txt")))
            << "a file the installed bundle does not have stayed";
    }

    void close_program(DWORD pid) {
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(wine_test::wait_until([] { return main_window() != nullptr; }, 30s));
        PostMessageW(main_window(), WM_CLOSE, 0, 0);
        EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(h, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(h);
    }

    fs::path node_;
    std::string version_ = VL_PROJECT_VERSION;
    fs::path installers_ = wine_test::build_file("installers");
    fs::path nsis_ = installers_ / ("Velmora_" + version_ + "_x64-setup.exe");
    testing_support::TempFolder dir_{"vl-installer-"};
    fs::path fixture_ = dir_.path() / L"fixture server";
    fs::path site_log_ = dir_.path() / "site.log";
    fs::path work_ = dir_.path() / L"work folder";
    fs::path engine_log_ = dir_.path() / "engine.log";
    fs::path test_runtime_ = wine_test::build_file("tests/platform/windows/webview2-test-runtime");
};

TEST_F(InstallerWindowsTest, NsisInstallsForTheUserAndItsUninstallerLeavesTheDataFolder) {
    ASSERT_EQ(run_to_end(nsis_, L"/S"), 0u);
    EXPECT_EQ(product_version(installed_exe()), widen(version_));
    EXPECT_TRUE(fs::exists(install_folder() / L"uninstall.exe"));
    EXPECT_TRUE(fs::exists(install_folder() / L"WebView2Loader.dll"));
    EXPECT_TRUE(fs::exists(install_folder() / L"WebView2Loader-LICENSE.txt"));
    EXPECT_TRUE(fs::exists(shortcut()));
    EXPECT_EQ(registry_text(L"DisplayVersion"), widen(version_));
    EXPECT_EQ(registry_text(L"InstallLocation"), install_folder().native());
    EXPECT_EQ(registry_text(L"QuietUninstallString"), L"\"" + (install_folder() / L"uninstall.exe").native() + L"\" /S");
    expect_link_scheme_for(installed_exe());
    // The installer has ended, and whatever it starts it starts before it
    // ends: a start would show now.
    EXPECT_TRUE(wine_test::processes_named(L"velmora.exe").empty()) << "started without /R";

    ASSERT_EQ(run_to_end(install_folder() / L"uninstall.exe", L"/S"), 0u);
    EXPECT_TRUE(wine_test::wait_until([] { return !fs::exists(install_folder()); }, 60s));
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(registry_text(L"DisplayVersion"));
    EXPECT_FALSE(link_scheme_registered());
    EXPECT_EQ(wine_test::read_file(data_folder() / "kept-by-the-user.txt"), "mine\n");
}

// While velmora.exe runs, the silent uninstaller fails and removes nothing:
// no file, no shortcut, no Apps & features entry. Once it has ended, the
// same uninstaller removes it all.
TEST_F(InstallerWindowsTest, NsisUninstallerRemovesNothingWhileTheProgramRuns) {
    ASSERT_EQ(run_to_end(nsis_, L"/S"), 0u);
    auto program = wine_test::start(installed_exe(), L"\"" + installed_exe().native() + L"\" --vl-dir \"" +
                                                         fixture_.native() + L"\"", {}, program_env(false));
    ASSERT_TRUE(wait_for_server().is_object());

    // In place (_?=), so that the exit code is the uninstaller's own rather
    // than that of the copy it would otherwise start from the temporary folder.
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    const std::wstring in_place = L"/S _?=" + install_folder().native();
    const auto refused = run_to_end(uninstaller, in_place);
    ASSERT_TRUE(refused);
    EXPECT_NE(*refused, 0u);
    for (const auto* name : {L"velmora.exe", L"WebView2Loader.dll", L"WebView2Loader-LICENSE.txt", L"uninstall.exe"})
        EXPECT_TRUE(fs::exists(install_folder() / name)) << wine_test::narrow(name);
    EXPECT_TRUE(fs::exists(shortcut()));
    EXPECT_EQ(registry_text(L"DisplayVersion"), widen(version_));

    close_program(program.pid());
    ASSERT_EQ(run_to_end(uninstaller, L"/S"), 0u);
    EXPECT_TRUE(wine_test::wait_until([] { return !fs::exists(install_folder()); }, 60s));
    EXPECT_FALSE(registry_text(L"DisplayVersion"));
}

// The package's uninstallation likewise: silent, it ends as cancelled and
// removes nothing while velmora.exe runs; with a user interface it asks, and
// Retry after the program has ended removes it all.
TEST_F(InstallerWindowsTest, MsiUninstallationRemovesNothingWhileTheProgramRuns) {
    const fs::path msi = installers_ / ("Velmora_" + version_ + "_x64_en-US.msi");
    ASSERT_EQ(run_to_end(msiexec(), L"/i \"" + msi.native() + L"\" /quiet"), 0u);
    expect_link_scheme_for(installed_exe());
    auto program = wine_test::start(installed_exe(), L"\"" + installed_exe().native() + L"\" --vl-dir \"" +
                                                         fixture_.native() + L"\"", {}, program_env(false));
    ASSERT_TRUE(wait_for_server().is_object());
    const auto everything_stays = [&] {
        for (const auto* name : {L"velmora.exe", L"WebView2Loader.dll", L"installer-kind"})
            EXPECT_TRUE(fs::exists(install_folder() / name)) << wine_test::narrow(name);
        EXPECT_TRUE(fs::exists(shortcut()));
        EXPECT_TRUE(product_installed(msi));
    };

    EXPECT_EQ(run_to_end(msiexec(), L"/x \"" + msi.native() + L"\" /quiet"), ERROR_INSTALL_USEREXIT);
    everything_stays();

    auto asking = wine_test::start(msiexec(), L"\"" + msiexec().native() + L"\" /x \"" + msi.native() + L"\" /qb");
    ASSERT_NE(asking.pid(), 0u);
    wine_test::Dialog box;
    ASSERT_TRUE(wine_test::wait_until(
        [&] {
            box = wine_test::find_window_showing(L"Velmora is running. Close it, then choose Retry to uninstall it.");
            return box.hwnd != nullptr;
        },
        90s))
        << "no question shown";
    everything_stays();
    close_program(program.pid());
    ASSERT_TRUE(wine_test::press_message_box_button(box.hwnd, L"Retry")) << wine_test::narrow(wine_test::all_texts(box));
    EXPECT_EQ(asking.wait(180s), 0u);
    EXPECT_FALSE(fs::exists(installed_exe()));
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(product_installed(msi));
    EXPECT_FALSE(link_scheme_registered());
    EXPECT_EQ(wine_test::read_file(data_folder() / "kept-by-the-user.txt"), "mine\n");
}

// What follows /ARGS reaches the started program exactly as written; only the
// switches before it count; /R starts the program once, its absence never.
TEST_F(InstallerWindowsTest, NsisSwitchesStartTheProgramOnceWithTheArgumentsAsWritten) {
    const std::wstring dir = L"\"" + fixture_.native() + L"\"";
    struct Case {
        std::wstring switches;
        std::wstring args;
        bool started;
    };
    const std::vector<Case> cases = {
        {L"/S /R /ARGS", L"", true},
        {L"/P /UPDATE /R /ARGS", L"--vl-dir " + dir + L" \"two words\" \"say \\\"hi\\\"\" \"\" back\\slash", true},
        // Switch-like arguments belong to the program: not silent by "/S",
        // no other folder by "/D=", no second start by "/R".
        {L"/S /UPDATE /R /ARGS", L"--vl-dir " + dir + L" \"/S\" /R \"/D=C:\\elsewhere\"", true},
        {L"/S /UPDATE /ARGS", L"--vl-dir " + dir, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wine_test::narrow(c.switches + L" " + c.args));
        std::error_code ec;
        fs::remove(data_folder() / "runtime.json", ec);
        const std::wstring line = c.args.empty() ? c.switches : c.switches + L" " + c.args;
        ASSERT_EQ(run_to_end(nsis_, line, program_env(false)), 0u);
        ASSERT_TRUE(fs::exists(installed_exe()));
        if (!c.started) {
            // Ended: any start of the installer's would show now.
            EXPECT_TRUE(wine_test::processes_named(L"velmora.exe").empty());
            continue;
        }
        auto pid = the_one_velmora(30s);
        ASSERT_TRUE(pid);
        EXPECT_EQ(command_line_of(*pid), L"\"" + installed_exe().native() + L"\" " + c.args);
        if (c.args.find(L"--vl-dir") != std::wstring::npos) {
            auto info = wait_for_server();
            ASSERT_TRUE(info.is_object());
            EXPECT_TRUE(fs::equivalent(widen(info["cwd"].get<std::string>()), fixture_));
        }
        // The installer has ended: a second start of its would show now.
        EXPECT_EQ(wine_test::processes_named(L"velmora.exe").size(), 1u);
        close_program(*pid);
    }
    EXPECT_FALSE(fs::exists(L"C:\\elsewhere"));
}

// The longest arguments the program would hand the NSIS installer on an
// update reach the restarted program whole: the installer reads its full
// line and restarts the program with them. The program refuses the same
// arguments one UTF-16 unit longer (where the growing below stops).
TEST_F(InstallerWindowsTest, NsisRestartsTheProgramWithTheLongestArgumentsTheProgramHandsIt) {
    // Where the program writes the installer; its path is the longer one
    // here, so that it is the installer's own line that is at the limit.
    const fs::path setup = dir_.path() / L"downloaded update" / nsis_.filename();
    fs::create_directories(setup.parent_path());
    fs::copy_file(nsis_, setup);
    ASSERT_GE(setup.native().size(), installed_exe().native().size());

    const updates::InstallerSettings quiet{updates::InstallMode::Quiet, {}};
    // Quoting and escaping, a character of two bytes and one of two UTF-16
    // units: the line is not as long as the text.
    std::vector<std::string> args = {"--vl-dir", wine_test::narrow(fixture_.native()),
                                     "say \"hi\" \xc3\xbc \xf0\x9f\x98\x80 back\\slash "};
    const auto command = [&] {
        return updates::build_installer_command(updates::InstallerKind::Executable, wine_test::narrow(setup.native()),
                                                quiet, args, std::nullopt);
    };
    ASSERT_TRUE(updates::fits_executable_installer(command(), installed_exe()));
    while (updates::fits_executable_installer(command(), installed_exe())) args.back() += 'x';
    args.back().pop_back();
    const updates::InstallerCommand longest = command();
    ASSERT_EQ(longest.parameters.rfind("/S /UPDATE /R /ARGS ", 0), 0u) << longest.parameters;

    ASSERT_EQ(run_to_end(setup, wine_test::widen(longest.parameters), program_env(false)), 0u);
    auto pid = the_one_velmora(30s);
    ASSERT_TRUE(pid);
    const auto line = command_line_of(*pid);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, L"\"" + installed_exe().native() + L"\" " +
                         wine_test::widen(longest.parameters.substr(std::string_view("/S /UPDATE /R /ARGS ").size())));
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line->c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> read;
    for (int i = 1; i < argc; ++i) read.push_back(wine_test::narrow(argv[i]));
    LocalFree(argv);
    EXPECT_EQ(read, args);
    auto info = wait_for_server();
    ASSERT_TRUE(info.is_object());
    EXPECT_TRUE(fs::equivalent(widen(info["cwd"].get<std::string>()), fixture_));
    close_program(*pid);
}

TEST_F(InstallerWindowsTest, MsiLaunchesWithItsArgumentsAndANewerPackageUpgradesInPlace) {
    const fs::path old_msi = update_copy("0.2.0") / "Velmora_0.2.0_x64_en-US.msi";
    const fs::path new_msi = update_copy("0.3.0") / "Velmora_0.3.0_x64_en-US.msi";
    if (!fs::exists(old_msi)) GTEST_SKIP() << "no update-test build (VL_UPDATE_TEST_PUBKEY_FILE)";
    // Wine's msiexec drops the doubled quotes with which the update hand-off
    // escapes an argument inside LAUNCHAPPARGS, so the folder here needs none.
    const fs::path fixture = dir_.path() / L"fixture-plain";
    fs::copy(fixture_, fixture, fs::copy_options::recursive);
    const std::wstring launch_args = L"--vl-dir " + fixture.native() + L" plain";
    ASSERT_EQ(run_to_end(msiexec(), L"/i \"" + old_msi.native() + L"\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" +
                                        launch_args + L"\"",
                         program_env(false)),
              0u);
    EXPECT_EQ(product_version(installed_exe()), L"0.2.0");
    EXPECT_TRUE(fs::exists(install_folder() / L"WebView2Loader.dll"));
    EXPECT_TRUE(fs::exists(shortcut()));
    expect_bundle_of("0.2.0", "0.3.0");
    auto pid = the_one_velmora(30s);
    ASSERT_TRUE(pid);
    auto line = command_line_of(*pid);
    ASSERT_TRUE(line);
    const std::wstring expected_args = L" " + launch_args;
    EXPECT_EQ(line->substr(line->size() - std::min(line->size(), expected_args.size())), expected_args) << *line;
    auto info = wait_for_server();
    ASSERT_TRUE(info.is_object());
    EXPECT_TRUE(fs::equivalent(widen(info["cwd"].get<std::string>()), fixture));
    close_program(*pid);

    // Without AUTOLAUNCHAPP nothing starts; the newer version replaces the older.
    ASSERT_EQ(run_to_end(msiexec(), L"/i \"" + new_msi.native() + L"\" /quiet", program_env(false)), 0u);
    EXPECT_EQ(product_version(installed_exe()), L"0.3.0");
    expect_bundle_of("0.3.0", "0.2.0");
    // msiexec has ended: a launch of the package's would show now.
    EXPECT_TRUE(wine_test::processes_named(L"velmora.exe").empty());
    ASSERT_EQ(run_to_end(msiexec(), L"/x \"" + new_msi.native() + L"\" /quiet"), 0u);
    EXPECT_FALSE(fs::exists(installed_exe())) << "the upgrade left the older product's file behind";
    EXPECT_FALSE(fs::exists(bundled_node()));
    EXPECT_FALSE(fs::exists(bundled_server() / L"server.js"));
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_EQ(wine_test::read_file(data_folder() / "kept-by-the-user.txt"), "mine\n");
}

// A release replaces the installed pre-release of the same major.minor.patch:
// one product afterwards (the package version is the same, the product
// code is not), whose removal leaves nothing.
TEST_F(InstallerWindowsTest, AReleaseReplacesItsPreReleaseAsOneProduct) {
    const fs::path pre_release = prerelease_msi();
    const fs::path release = update_copy("0.3.0") / "Velmora_0.3.0_x64_en-US.msi";
    if (!fs::exists(pre_release)) GTEST_SKIP() << "no update-test build (VL_UPDATE_TEST_PUBKEY_FILE)";
    ASSERT_NE(product_code(pre_release), product_code(release));
    ASSERT_EQ(run_to_end(msiexec(), L"/i \"" + pre_release.native() + L"\" /quiet"), 0u);
    ASSERT_TRUE(product_installed(pre_release));
    ASSERT_EQ(run_to_end(msiexec(), L"/i \"" + release.native() + L"\" /quiet"), 0u);
    EXPECT_TRUE(product_installed(release));
    EXPECT_FALSE(product_known(pre_release)) << "the pre-release stayed installed beside the release";
    std::vector<std::wstring> related;
    wchar_t code[39];
    for (DWORD i = 0; MsiEnumRelatedProductsW(kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i) related.emplace_back(code);
    EXPECT_EQ(related, std::vector<std::wstring>{product_code(release)});
    ASSERT_EQ(run_to_end(msiexec(), L"/x \"" + release.native() + L"\" /quiet"), 0u);
    EXPECT_FALSE(fs::exists(installed_exe()));
}

// /UPDATE replaces a program that is still ending: the installer waits until
// the old velmora.exe is let go instead of failing on it or keeping it.
TEST_F(InstallerWindowsTest, AnUpdateWaitsForTheEndingProgramBeforeReplacingIt) {
    const fs::path old_setup = update_copy("0.2.0") / "Velmora_0.2.0_x64-setup.exe";
    if (!fs::exists(old_setup)) GTEST_SKIP() << "no update-test build (VL_UPDATE_TEST_PUBKEY_FILE)";
    ASSERT_EQ(run_to_end(old_setup, L"/S"), 0u);
    auto old = wine_test::start(installed_exe(), L"\"" + installed_exe().native() + L"\" --vl-dir \"" +
                                                     fixture_.native() + L"\"", {}, program_env(false));
    ASSERT_TRUE(wait_for_server().is_object());
    auto installer = wine_test::start(update_copy("0.3.0") / "Velmora_0.3.0_x64-setup.exe",
                                      L"setup.exe /S /UPDATE /ARGS", {}, program_env(false));
    ASSERT_NE(installer.pid(), 0u);
    EXPECT_FALSE(installer.wait(3s)) << "the installer did not wait for the running program";
    close_program(old.pid());
    EXPECT_EQ(installer.wait(60s), 0u);
    EXPECT_EQ(product_version(installed_exe()), L"0.3.0");
}

// On a system without Node.js, an installed 0.2.0 runs on the node.exe and
// server folder its installer shipped and finds 0.3.0 on the loopback site
// after its start delay; the prompt is accepted from outside; the installer
// replaces the program and its bundle and starts 0.3.0 with the original
// arguments, on the new bundle. Its uninstaller removes the bundle too.
TEST_F(InstallerWindowsTest, AnInstalledVersionUpdatesItselfAndItsBundleThroughTheNsisInstaller) {
    const std::wstring args = L"\"two words\"";
    RunningOldVersion old;
    start_installed_old_version(args, old);
    if (IsSkipped() || HasFatalFailure()) return;

    accept_the_update_prompt();
    if (HasFatalFailure()) return;
    EXPECT_EQ(old.program.wait(90s), 0u);
    EXPECT_FALSE(wine_test::alive(old.server));
    auto fresh = wait_for_server(old.server);
    ASSERT_TRUE(fresh.is_object()) << wine_test::read_file(site_log_);
    auto pid = the_one_velmora(30s);
    ASSERT_TRUE(pid);
    EXPECT_NE(*pid, old.program.pid());
    EXPECT_EQ(command_line_of(*pid), L"\"" + installed_exe().native() + L"\" " + args);
    // In the folder the old version ran in, not the installer's.
    const auto folder = wine_test::current_folder_of(*pid);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::equivalent(*folder, work_)) << wine_test::narrow(*folder);
    // The old version closed its web view and waited for the browser
    // process before it handed over (its thread logged the browser's end).
    const std::string engine = wine_test::read_file(engine_log_);
    const auto closed = engine.find("\"event\":\"close\"");
    const auto exited = engine.find("\"event\":\"browser exited\"");
    EXPECT_NE(closed, std::string::npos) << engine;
    EXPECT_NE(exited, std::string::npos) << engine;
    EXPECT_LT(closed, exited) << engine;
    EXPECT_EQ(product_version(installed_exe()), L"0.3.0");
    expect_bundle_of("0.3.0", "0.2.0");
    EXPECT_TRUE(wine_test::alive(fresh["pid"].get<DWORD>()));
    expect_the_bundled_page(fresh);
    const std::string fetched = wine_test::read_file(site_log_);
    EXPECT_NE(fetched.find("GET /latest.json 200\n"), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("GET /Velmora_0.3.0_x64-setup.exe 200\n"), std::string::npos) << fetched;
    // Once the installer the old version started has ended, every program
    // it started shows: exactly one.
    EXPECT_TRUE(wine_test::wait_until(
        [] { return wine_test::processes_named(L"Velmora_0.3.0_x64-setup.exe").empty(); }, 90s))
        << "the installer still runs";
    EXPECT_EQ(wine_test::processes_named(L"velmora.exe").size(), 1u);
    close_program(*pid);
    EXPECT_EQ(wine_test::read_file(data_folder() / "kept-by-the-user.txt"), "mine\n");

    ASSERT_EQ(run_to_end(install_folder() / L"uninstall.exe", L"/S"), 0u);
    EXPECT_TRUE(wine_test::wait_until([] { return !fs::exists(install_folder()); }, 60s))
        << "the uninstaller left files in " << install_folder().string();
}

// Arguments longer than the NSIS installer could restart the program with
// are never cut: the installer is not started, 0.2.0 stays installed, the
// notice says so, and 0.2.0 opens again with the same command line. Why is in
// velmora.log.
TEST_F(InstallerWindowsTest, AnUpdateIsNotStartedWhenTheInstallerCouldNotCarryTheArguments) {
    const std::wstring prefix = L"two words, \u00fcnicode: ";
    const std::wstring args = L"\"" + prefix + std::wstring(2000 - prefix.size(), L'x') + L"\"";
    RunningOldVersion old;
    start_installed_old_version(args, old);
    if (IsSkipped() || HasFatalFailure()) return;

    accept_the_update_prompt();
    if (HasFatalFailure()) return;
    answer_dialog(L"Update", L"The update could not be installed. Nothing was changed. Velmora will open again.", L"OK",
                  wine_test::read_file(data_folder() / "velmora.log"));
    if (HasFatalFailure()) return;
    EXPECT_EQ(old.program.wait(60s), 0u);
    auto again = wait_for_server(old.server);
    ASSERT_TRUE(again.is_object());
    auto pid = the_one_velmora(30s);
    ASSERT_TRUE(pid);
    EXPECT_EQ(command_line_of(*pid), L"\"" + installed_exe().native() + L"\" " + args);
    EXPECT_EQ(product_version(installed_exe()), L"0.2.0");
    EXPECT_EQ(registry_text(L"DisplayVersion"), L"0.2.0");
    EXPECT_TRUE(wine_test::processes_named(L"Velmora_0.3.0_x64-setup.exe").empty());
    // Refused for the arguments, with the verified package in hand.
    const std::string fetched = wine_test::read_file(site_log_);
    EXPECT_NE(fetched.find("GET /Velmora_0.3.0_x64-setup.exe 200\n"), std::string::npos) << fetched;
    const std::string log = wine_test::read_file(data_folder() / "velmora.log");
    EXPECT_NE(log.find("update install failed: the program's arguments are too long for the installer to restart it "
                       "with them"),
              std::string::npos)
        << log;
    close_program(*pid);
}

// A copy installed by the Windows Installer package asks the manifest for
// the package's entry and is updated by it through msiexec: one product,
// upgraded in place, and no NSIS uninstall entry beside it.
TEST_F(InstallerWindowsTest, AnMsiInstalledVersionUpdatesItselfThroughThePackage) {
    const auto release = wine_test::env("VL_TEST_UPDATE_RELEASE");
    const auto port = wine_test::env("VL_TEST_UPDATE_PORT");
    if (!release || !port) GTEST_SKIP() << "VL_TEST_UPDATE_RELEASE / VL_TEST_UPDATE_PORT are not set";
    ASSERT_EQ(run_to_end(msiexec(), L"/i \"" + (update_copy("0.2.0") / "Velmora_0.2.0_x64_en-US.msi").native() +
                                        L"\" /quiet"),
              0u);
    ASSERT_EQ(product_version(installed_exe()), L"0.2.0");

    auto site = start_site(wine_test::host_path(*release), *port);
    // Wine's msiexec drops the doubled quotes of LAUNCHAPPARGS (see above):
    // arguments that need no quoting.
    const fs::path fixture = dir_.path() / L"fixture-plain";
    fs::copy(fixture_, fixture, fs::copy_options::recursive);
    const std::wstring args = L"--vl-dir " + fixture.native() + L" plain";
    // Started in a folder of its own, where the package must start the new
    // version too (LAUNCHAPPDIR).
    fs::create_directories(work_);
    auto old = wine_test::start(installed_exe(), L"\"" + installed_exe().native() + L"\" " + args, work_, program_env(true));
    ASSERT_NE(old.pid(), 0u);
    auto first = wait_for_server();
    ASSERT_TRUE(first.is_object());
    const DWORD old_server = first["pid"];

    accept_the_update_prompt();
    if (HasFatalFailure()) return;
    EXPECT_EQ(old.wait(90s), 0u);
    auto fresh = wait_for_server(old_server);
    ASSERT_TRUE(fresh.is_object()) << wine_test::read_file(site_log_);
    const std::string fetched = wine_test::read_file(site_log_);
    EXPECT_NE(fetched.find("GET /Velmora_0.3.0_x64_en-US.msi 200\n"), std::string::npos) << fetched;
    EXPECT_EQ(fetched.find("setup.exe"), std::string::npos) << fetched;
    auto pid = the_one_velmora(30s);
    ASSERT_TRUE(pid);
    auto line = command_line_of(*pid);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ends_with(L" " + args)) << wine_test::narrow(*line);
    const auto folder = wine_test::current_folder_of(*pid);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::equivalent(*folder, work_)) << wine_test::narrow(*folder);
    EXPECT_EQ(product_version(installed_exe()), L"0.3.0");
    EXPECT_FALSE(registry_text(L"DisplayVersion")) << "the NSIS installer ran over the package's copy";
    EXPECT_FALSE(fs::exists(install_folder() / L"uninstall.exe"));
    close_program(*pid);
}

// Refused updates, each from its own site: the notice says why in the
// user's terms, 0.2.0 stays installed, and the program with its server runs
// on (a download refusal) or opens again with the same arguments (an
// installation refusal; the server was stopped before it). One test per
// site, each with its own installation: one run of all four would need an
// installation and four update cycles within one test's time limit.
struct RefusedUpdate {
    std::string site;
    bool installation_refused;  // otherwise the download is
    std::string package;        // what the manifest points at: it must have been served
};

class RefusedUpdateTest : public InstallerWindowsTest, public ::testing::WithParamInterface<RefusedUpdate> {};

TEST_P(RefusedUpdateTest, LeavesTheInstalledVersionInPlace) {
    const auto refused = wine_test::env("VL_TEST_UPDATE_REFUSED");
    const auto port = wine_test::env("VL_TEST_UPDATE_PORT");
    if (!refused || !port) GTEST_SKIP() << "VL_TEST_UPDATE_REFUSED / VL_TEST_UPDATE_PORT are not set";
    ASSERT_EQ(run_to_end(update_copy("0.2.0") / "Velmora_0.2.0_x64-setup.exe", L"/S"), 0u);
    const auto& c = GetParam();
    const std::wstring notice =
        c.installation_refused
            ? L"The update could not be installed. Nothing was changed. Velmora will open again."
            : L"The update could not be downloaded. Nothing was changed. You can try again later.";
    const std::wstring args = L"--vl-dir \"" + fixture_.native() + L"\" \"two words\"";
    const fs::path escaped = known_folder(FOLDERID_LocalAppData) / L"Temp" / L"Velmora-escaped-installer.exe";
    std::error_code ec;
    fs::remove(data_folder() / "last-update-check", ec);
    fs::remove(data_folder() / "runtime.json", ec);
    auto site = start_site(wine_test::host_path(*refused) / widen(c.site), *port);
    auto program =
        wine_test::start(installed_exe(), L"\"" + installed_exe().native() + L"\" " + args, {}, program_env(true));
    auto first = wait_for_server();
    ASSERT_TRUE(first.is_object());
    const DWORD server = first["pid"];
    accept_the_update_prompt();
    if (HasFatalFailure()) return;

    answer_dialog(L"Update", notice, L"OK", wine_test::read_file(site_log_));
    if (HasFatalFailure()) return;
    // Refused for what the package is, not because it could not be had.
    const std::string fetched = wine_test::read_file(site_log_);
    EXPECT_NE(fetched.find("GET /" + c.package + " 200\n"), std::string::npos) << fetched;

    DWORD running = program.pid();
    if (!c.installation_refused) {
        EXPECT_TRUE(wine_test::alive(server)) << "a refused download stopped the server";
        EXPECT_FALSE(program.wait(2s));
    } else {
        EXPECT_EQ(program.wait(60s), 0u);
        auto again = wait_for_server(server);
        ASSERT_TRUE(again.is_object());
        auto pid = the_one_velmora(30s);
        ASSERT_TRUE(pid);
        running = *pid;
        EXPECT_EQ(command_line_of(running), L"\"" + installed_exe().native() + L"\" " + args);
    }
    EXPECT_EQ(product_version(installed_exe()), L"0.2.0");
    EXPECT_FALSE(fs::exists(escaped));
    close_program(running);
}

INSTANTIATE_TEST_SUITE_P(Sites, RefusedUpdateTest,
                         ::testing::Values(RefusedUpdate{"other-key", false, "Velmora_0.3.0_x64-setup.exe"},
                                           RefusedUpdate{"other-version", false, "Velmora_0.3.0_x64-setup.exe"},
                                           RefusedUpdate{"truncated", false, "Velmora_0.3.0_x64-setup.exe"},
                                           RefusedUpdate{"escaping-zip", true, "escaping.zip"}),
                         [](const ::testing::TestParamInfo<RefusedUpdate>& info) {
                             std::string name;
                             for (char ch : info.param.site) name += ch == '-' ? '_' : ch;
                             return name;
                         });

}  // namespace
}  // namespace velmora
