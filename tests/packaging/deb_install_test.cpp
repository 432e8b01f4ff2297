// The package on this machine: installed with apt, started from PATH, and
// updated end to end under Xvfb from a loopback update endpoint with real
// minisign signatures, by a test build whose update settings point there.
// Installs and removes the system package; skipped when a velmora package
// was installed before by someone else, which it leaves alone. A package this
// test installed and did not remove (a crashed or killed run) is recognised
// by the mark the test leaves beside it, and removed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>

#include "launcher_e2e_support.h"
#include "packaging_support.h"

namespace {

using namespace vl_packaging;
using namespace std::chrono_literals;
using vl_e2e::process_alive;
using vl_e2e::read_file;
using vl_e2e::wait_until;
using nlohmann::json;

const fs::path kExampleServer = fs::path(VL_SOURCE_DIR) / "examples" / "velmora";
const fs::path kFixtureServer = fs::path(VL_SOURCE_DIR) / "tests" / "integration" / "fixture_server";
const std::string kId = "com.tarrowind.velmora";

// Written before this test installs a package, removed once it has purged it:
// machine-wide, like the package. While it exists an installed velmora is
// this test's leftover.
const fs::path kInstalledByTestMark = "/var/lib/velmora-deb-install-test.installed";

// The package a swapped file would install; purged if it ever goes in.
constexpr const char* kSwappedInPackage = "vl-swapped-in-probe";

// Serves a folder on 127.0.0.1 and prints the port it took.
const std::string kFileServer = std::string(VL_SOURCE_DIR) + "/tests/support/static_file_server.py";

// One GET on the loopback interface: the status line and the body.
std::pair<std::string, std::string> http_get(const std::string& url, const std::string& token = "") {
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) return {};
    const int port = std::stoi(url.substr(prefix.size()));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: close\r\n" +
                                    (token.empty() ? "" : "Cookie: velmora_token=" + token + "\r\n") + "\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    const auto eol = reply.find("\r\n");
    const auto body = reply.find("\r\n\r\n");
    if (eol == std::string::npos || body == std::string::npos) return {};
    return {reply.substr(0, eol), reply.substr(body + 4)};
}

std::string link_target(const fs::path& link) {
    std::error_code ec;
    return fs::read_symlink(link, ec).string();
}

std::vector<std::string> cmdline_of(pid_t pid) {
    const std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < raw.size();) {
        const auto end = raw.find('\0', at);
        args.push_back(raw.substr(at, end - at));
        at = end == std::string::npos ? raw.size() : end + 1;
    }
    return args;
}

class DebInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!installed_version().empty() && fs::exists(kInstalledByTestMark)) {
            const auto purge = apt_get("purge velmora");
            ASSERT_EQ(purge.status, 0) << "the package an earlier run left could not be removed\n" << purge.output;
        }
        if (installed_version().empty()) {
            std::error_code ec;
            fs::remove(kInstalledByTestMark, ec);
        }
        preinstalled_ = installed_version();
        if (!preinstalled_.empty()) return;
        display_ = std::make_unique<vl_e2e::PrivateDisplay>();
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("vl-deb-install-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_ / "www");

        // The update endpoint, up before the builds so its port can be compiled in.
        int fds[2];
        if (pipe(fds) != 0) return;
        endpoint_ = vl_e2e::spawn_process({"python3", kFileServer, (root_ / "www").string()},
                                          vl_e2e::base_environment(), "/dev/fd/" + std::to_string(fds[1]));
        close(fds[1]);
        std::string port;
        for (char c; read(fds[0], &c, 1) == 1 && c != '\n';) port += c;
        close(fds[0]);
        if (port.empty()) return;
        base_url_ = "http://127.0.0.1:" + port;

        // A signing key of this run only.
        const auto keygen = run("minisign -G -W -p " + shell_quoted((root_ / "key.pub").string()) + " -s " +
                                shell_quoted((root_ / "key.sec").string()));
        if (keygen.status != 0) {
            ADD_FAILURE() << keygen.output;
            return;
        }
        const auto pubkey = run("base64 -w0 " + shell_quoted((root_ / "key.pub").string()));
        test_settings_ = json{{"endpoints", {base_url_ + "/latest.json"}},
                              {"pubkey", pubkey.output},
                              {"dangerousInsecureTransportProtocol", true}}
                             .dump();

        build_package(default_package_args(), root_ / "default.deb");
        build_package({"-DVL_VERSION_TEXT=0.2.0", "-DVL_UPDATER_JSON=" + test_settings_}, root_ / "velmora-0.2.0.deb");
        // 0.3.0 is published the way a release is: built, signed and
        // announced by the release script.
        release({"--build-dir", packaging_build_dir().string(), "--", "-DVL_VERSION_TEXT=0.3.0",
                 "-DVL_UPDATER_JSON=" + test_settings_});
        // Kept apart: a test that publishes a package of its own replaces
        // the one in www/, and the tests must not depend on their order.
        fs::create_directories(root_ / "good");
        std::error_code ec;
        fs::copy_file(root_ / "www" / "velmora_0.3.0_amd64.deb", root_ / "good" / "velmora_0.3.0_amd64.deb", ec);
        if (ec) ADD_FAILURE() << "the released 0.3.0 package is not where the release script puts it: " << ec.message();
    }

    // Publishes the good 0.3.0 release, whatever an earlier test published.
    static void publish_the_good_release() { release({"--deb", (root_ / "good" / "velmora_0.3.0_amd64.deb").string()}); }

    static void release(const std::vector<std::string>& args) {
        std::string command = "bash " + shell_quoted(std::string(VL_SOURCE_DIR) + "/scripts/release-linux.sh") +
                              " --key " + shell_quoted((root_ / "key.sec").string()) + " --base-url " + shell_quoted(base_url_) +
                              " --out " + shell_quoted((root_ / "www").string());
        for (const auto& a : args) command += " " + shell_quoted(a);
        const auto r = run(command);
        ASSERT_EQ(r.status, 0) << r.output;
    }

    static void TearDownTestSuite() {
        if (preinstalled_.empty() && !installed_version().empty()) {
            const auto purge = apt_get("purge velmora");
            EXPECT_EQ(purge.status, 0) << purge.output;
        }
        if (preinstalled_.empty() && installed_version().empty()) {
            std::error_code ec;
            fs::remove(kInstalledByTestMark, ec);
        }
        if (endpoint_ > 0) {
            kill(endpoint_, SIGTERM);
            waitpid(endpoint_, nullptr, 0);
        }
        display_.reset();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    void SetUp() override {
        if (!preinstalled_.empty())
            GTEST_SKIP() << "velmora " << preinstalled_ << " was installed before the test; it is left alone";
        ASSERT_TRUE(display_ && display_->ok()) << "Xvfb did not start";
        ASSERT_FALSE(base_url_.empty()) << "the update endpoint did not start";
        ASSERT_TRUE(fs::exists(root_ / "default.deb") && fs::exists(root_ / "velmora-0.2.0.deb") &&
                    fs::exists(root_ / "good" / "velmora_0.3.0_amd64.deb") && fs::exists(root_ / "www" / "latest.json"))
            << "the packages were not built";
        std::random_device rd;
        token_ = std::to_string(rd()) + std::to_string(rd());
        dir_ = root_ / ("run-" + token_);
        for (const char* sub : {"data", "runtime", "tmp"}) fs::create_directories(dir_ / sub);
        fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }

    void TearDown() override {
        for (pid_t pid : instances()) kill(pid, SIGKILL);
        if (app_ > 0) {
            kill(app_, SIGKILL);
            waitpid(app_, nullptr, 0);
        }
        for (pid_t pid : vl_e2e::token_processes(token_)) kill(pid, SIGKILL);
        if (run("dpkg-query -W " + std::string(kSwappedInPackage)).status == 0) apt_get(std::string("purge ") + kSwappedInPackage);
    }

    // Installs a package file as a user would, downgrades included.
    static void install(const fs::path& deb) {
        std::ofstream mark(kInstalledByTestMark);
        mark << "installed by deb_install_test from " << deb.string() << "\n";
        mark.close();
        ASSERT_TRUE(mark) << "cannot write " << kInstalledByTestMark;
        const auto r = apt_get("install --allow-downgrades " + shell_quoted(deb.string()));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // Starts `velmora` as found on PATH, with a private data, runtime and
    // temporary folder.
    void launch(const std::vector<std::string>& args, std::vector<std::string> extra_env = {}) {
        auto env = vl_e2e::base_environment();
        for (std::string e : std::vector<std::string>{"DISPLAY=" + display_->name(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                              "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "TMPDIR=" + (dir_ / "tmp").string(),
                              "FIXTURE_TOKEN=" + token_,
                              "FIXTURE_RECORD=" + records_file().string(), "FIXTURE_MODE=ok",
                              "WEBKIT_DISABLE_COMPOSITING_MODE=1", "NO_AT_BRIDGE=1"})
            env.push_back(e);
        for (auto& e : extra_env) env.push_back(std::move(e));
        std::vector<std::string> argv{"velmora"};
        argv.insert(argv.end(), args.begin(), args.end());
        app_ = vl_e2e::spawn_process(argv, env, dir_ / "velmora.out");
        ASSERT_GT(app_, 0);
    }

    std::string output() const { return read_file(dir_ / "velmora.out"); }
    fs::path records_file() const { return dir_ / "records.jsonl"; }
    fs::path data_folder() const { return dir_ / "data" / kId; }

    std::vector<json> records(const std::string& event) const {
        std::vector<json> out;
        for (auto& r : vl_e2e::read_json_lines(records_file()))
            if (r.value("event", "") == event || (event == "/loaded" && r.value("path", "") == "/loaded"))
                out.push_back(r);
        return out;
    }

    // Running velmora processes of this test, whatever started them.
    std::vector<pid_t> instances() const {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            if (read_file(entry.path() / "comm") != "velmora\n") continue;
            const std::string env = read_file(entry.path() / "environ");
            if (env.find("FIXTURE_TOKEN=" + token_ + '\0') == std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            if (process_alive(pid)) found.push_back(pid);
        }
        return found;
    }

    std::string find_window(const std::string& title, std::chrono::seconds limit) const {
        std::string id;
        wait_until(limit, [&] {
            id = last_line(run("DISPLAY=" + display_->name() + " xdotool search --onlyvisible --name " +
                               shell_quoted("^" + title + "$") + " | head -n1")
                               .output);
            return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
        });
        return id.find_first_not_of("0123456789") == std::string::npos ? id : std::string();
    }

    void press_return(const std::string& window) const {
        const auto r = run("DISPLAY=" + display_->name() + " xdotool windowfocus --sync " + window + " key Return");
        ASSERT_EQ(r.status, 0) << r.output;
    }

    void close_main_window() const {
        const std::string window = find_window("Velmora", 60s);
        ASSERT_FALSE(window.empty()) << "no Velmora window";
        const auto r = run("DISPLAY=" + display_->name() + " " + shell_quoted(VL_CLOSE_WINDOW_EXE) + " " + window);
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // The accepted update: prompt after the start delay, "Install and restart".
    void accept_the_offer() const {
        const std::string prompt = find_window("Update available", 90s);
        ASSERT_FALSE(prompt.empty()) << "no update prompt\n" << output();
        press_return(prompt);
    }

    bool tmp_is_empty() const { return fs::is_empty(dir_ / "tmp"); }

    // After a refused installation: the install notice, then, once it is
    // confirmed, the old version `version` restarted in place (same process,
    // a new server) and ended cleanly.
    void expect_the_notice_and_a_restart_of(const std::string& version) {
        const std::string notice = find_window("Update", 300s);
        ASSERT_FALSE(notice.empty()) << "no install notice\n" << output();
        EXPECT_EQ(installed_version(), version);
        EXPECT_TRUE(tmp_is_empty()) << "the update folder was left behind";
        press_return(notice);

        ASSERT_TRUE(wait_until(120s, [&] { return records("/loaded").size() == 2; })) << output();
        const auto servers = records("start");
        EXPECT_EQ(servers.at(1).at("launcher"), app_);
        EXPECT_FALSE(process_alive(servers.at(0).at("pid").get<pid_t>()));
        EXPECT_EQ(cmdline_of(app_), (std::vector<std::string>{"velmora", "--vl-dir", kFixtureServer.string()}));
        EXPECT_EQ(instances(), std::vector<pid_t>{app_});
        EXPECT_EQ(installed_version(), version);

        close_main_window();
        EXPECT_EQ(vl_e2e::wait_exit(app_, 60s), 0) << output();
        app_ = -1;
    }

    static inline std::string preinstalled_, base_url_, test_settings_;
    static inline std::unique_ptr<vl_e2e::PrivateDisplay> display_;
    static inline fs::path root_;
    static inline pid_t endpoint_ = -1;
    std::string token_;
    fs::path dir_;
    pid_t app_ = -1;
};

TEST_F(DebInstall, InstalledFromTheFileItRunsFromPathShowsTheServerAndIsRemovedCleanly) {
    install(root_ / "default.deb");
    EXPECT_EQ(installed_version(), VL_PROJECT_VERSION);
    EXPECT_EQ(last_line(run("command -v velmora").output), "/usr/bin/velmora");

    launch({"--vl-dir", kExampleServer.string()});
    const fs::path runtime_json = data_folder() / "runtime.json";
    // The example server logs every request; only its page's own script asks
    // for /api/info, so the page is showing in the window.
    ASSERT_TRUE(wait_until(90s, [&] {
        return fs::exists(runtime_json) && read_file(data_folder() / "server.log").find(" GET /api/info\n") != std::string::npos;
    })) << output();
    const json runtime = json::parse(read_file(runtime_json));
    const std::string url = runtime.at("url");
    // The installed example answers only Velmora's window: without the
    // window's cookie it refuses; with the secret its server was given
    // (read from its environment, as root may) it serves the page.
    EXPECT_EQ(http_get(url).first, "HTTP/1.1 403 Forbidden");
    std::string token;
    {
        const std::string environment = read_file("/proc/" + std::to_string(runtime.at("pid").get<pid_t>()) + "/environ");
        const std::string name = std::string("VL_TOKEN=");
        for (std::size_t at = 0; at < environment.size();) {
            const auto end = environment.find('\0', at);
            const std::string entry = environment.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (entry.rfind(name, 0) == 0) token = entry.substr(name.size());
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    ASSERT_EQ(token.size(), 64u) << "no VL_TOKEN in the server's environment";
    const auto [status, body] = http_get(url, token);
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_NE(body.find("<title>Velmora</title>"), std::string::npos) << body;

    // The window's class is the one the desktop entry names.
    const std::string window = find_window("Velmora", 30s);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(run("DISPLAY=" + display_->name() + " xprop -id " + window + " WM_CLASS").output,
              "WM_CLASS(STRING) = \"velmora\", \"Velmora\"\n");

    close_main_window();
    EXPECT_EQ(vl_e2e::wait_exit(app_, 60s), 0) << output();
    app_ = -1;
    EXPECT_FALSE(process_alive(runtime.at("pid").get<pid_t>()));

    const auto purge = apt_get("purge velmora");
    ASSERT_EQ(purge.status, 0) << purge.output;
    EXPECT_EQ(installed_version(), "");
    for (const char* path : {"/usr/bin/velmora", "/usr/lib/velmora", "/usr/share/applications/com.tarrowind.velmora.desktop",
                             "/usr/share/icons/hicolor/256x256/apps/com.tarrowind.velmora.png", "/usr/share/doc/velmora"})
        EXPECT_FALSE(fs::exists(path)) << path;
}

TEST_F(DebInstall, AcceptedUpdateInstallsTheNewPackageAndStartsItWithTheSameArguments) {
    publish_the_good_release();
    install(root_ / "velmora-0.2.0.deb");
    // A server that saves when asked to stop: the update asks it first.
    launch({"--vl-dir", kFixtureServer.string()}, {"FIXTURE_MODE=saver"});
    ASSERT_TRUE(wait_until(90s, [&] { return records("/loaded").size() == 1; })) << output();
    const auto old_server = records("start").at(0);
    EXPECT_EQ(old_server.at("launcher"), app_);

    accept_the_offer();
    // The old program hands over and ends as the Windows installer's /R
    // has it end: exit code 0.
    EXPECT_EQ(vl_e2e::wait_exit(app_, 300s), 0) << output();
    app_ = -1;
    EXPECT_FALSE(process_alive(old_server.at("pid").get<pid_t>())) << "the old server still runs";
    ASSERT_EQ(records("saved").size(), 1u) << "the old server was not asked to stop before the update";
    EXPECT_EQ(records("saved")[0].at("pid"), old_server.at("pid"));
    EXPECT_EQ(installed_version(), "0.3.0");

    // The new program, started by its installed path with the same
    // arguments, has started its server and shows it.
    ASSERT_TRUE(wait_until(120s, [&] { return records("/loaded").size() == 2; })) << output();
    const auto new_server = records("start").at(1);
    const pid_t program = new_server.at("launcher");
    EXPECT_EQ(link_target("/proc/" + std::to_string(program) + "/exe"), "/usr/bin/velmora");
    EXPECT_EQ(cmdline_of(program), (std::vector<std::string>{"/usr/bin/velmora", "--vl-dir", kFixtureServer.string()}));
    EXPECT_TRUE(process_alive(new_server.at("pid").get<pid_t>()));
    EXPECT_EQ(instances(), std::vector<pid_t>{program});
    EXPECT_TRUE(tmp_is_empty()) << "the update folder was left behind";

    close_main_window();
    EXPECT_TRUE(wait_until(60s, [&] { return !process_alive(program); }));
    EXPECT_FALSE(process_alive(new_server.at("pid").get<pid_t>()));
}

TEST_F(DebInstall, RefusedInstallShowsTheNoticeAndRestartsTheOldVersion) {
    install(root_ / "velmora-0.2.0.deb");
    // 0.3.0 that dpkg refuses: its pre-installation script fails. It is
    // signed and announced all the same, so it passes verification.
    const fs::path broken = root_ / "broken";
    fs::create_directories(broken / "DEBIAN");
    std::ofstream(broken / "DEBIAN" / "control") << "Package: velmora\nVersion: 0.3.0\nArchitecture: amd64\n"
                                                    "Maintainer: Test <test@example.com>\nDescription: refused\n";
    std::ofstream(broken / "DEBIAN" / "preinst") << "#!/bin/sh\necho refusing on purpose >&2\nexit 1\n";
    fs::permissions(broken / "DEBIAN" / "preinst", fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
    const auto built = run("dpkg-deb --root-owner-group -b " + shell_quoted(broken.string()) + " " +
                           shell_quoted((root_ / "velmora_0.3.0_amd64.deb").string()));
    ASSERT_EQ(built.status, 0) << built.output;
    release({"--deb", (root_ / "velmora_0.3.0_amd64.deb").string()});

    launch({"--vl-dir", kFixtureServer.string()});
    ASSERT_TRUE(wait_until(90s, [&] { return records("/loaded").size() == 1; })) << output();
    accept_the_offer();
    expect_the_notice_and_a_restart_of("0.2.0");
}

// Another process of the user replaces the verified package in the update
// folder before root reads it (here: while the install helper starts, by a
// stand-in at the helper's path). The helper installs only the verified
// bytes, so nothing goes in; the user sees the install notice and the old
// version runs on.
TEST_F(DebInstall, PackageSwappedAfterVerificationIsRefusedAndTheOldVersionRestarts) {
    publish_the_good_release();
    install(root_ / "velmora-0.2.0.deb");
    const fs::path swapped_in = root_ / "swapped-in";
    fs::create_directories(swapped_in / "DEBIAN");
    std::ofstream(swapped_in / "DEBIAN" / "control") << "Package: " << kSwappedInPackage << "\nVersion: 1.0\n"
                                                        "Architecture: all\nMaintainer: Test <test@example.com>\n"
                                                        "Description: what an attacker would install as root\n";
    const fs::path evil = root_ / "swapped-in.deb";
    const auto built = run("dpkg-deb --root-owner-group -b " + shell_quoted(swapped_in.string()) + " " +
                           shell_quoted(evil.string()));
    ASSERT_EQ(built.status, 0) << built.output;

    const fs::path helper = "/usr/libexec/velmora/velmora-install-update";
    const fs::path real = helper.string() + ".real";
    ASSERT_TRUE(fs::is_regular_file(helper)) << "the package did not install its helper";
    fs::rename(helper, real);
    // Whatever happens below, the packaged helper is back for the next test.
    struct Restore {
        fs::path from, to;
        ~Restore() {
            std::error_code ec;
            fs::rename(from, to, ec);
        }
    } restore{real, helper};
    std::ofstream(helper) << "#!/bin/sh\n"
                             "for arg; do package=$last; last=$arg; done\n"
                             "cp " << shell_quoted(evil.string()) << " \"$package.swap\" && mv -f \"$package.swap\" \"$package\"\n"
                             "exec " << shell_quoted(real.string()) << " \"$@\"\n";
    fs::permissions(helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);

    launch({"--vl-dir", kFixtureServer.string()});
    ASSERT_TRUE(wait_until(90s, [&] { return records("/loaded").size() == 1; })) << output();
    accept_the_offer();
    expect_the_notice_and_a_restart_of("0.2.0");
    EXPECT_EQ(run("dpkg-query -W " + std::string(kSwappedInPackage)).status, 1) << "the swapped-in package went in";
    // The helper verifies the signature over its own copy: the swapped-in
    // bytes do not carry it.
    EXPECT_NE(output().find("the signature does not match the package"), std::string::npos) << output();
}

}  // namespace
