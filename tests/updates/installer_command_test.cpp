/*
 * Pins down, character by character, the installer command lines built for the executable
 * installer and for Windows Installer packages. A parameterised table fixes the switches for each
 * install mode and the quoting of program arguments. Further tests cover the working-folder switch
 * and property, the quoted package path and the executable installer's length limit. Two local
 * helpers model how msiexec unquotes a property value and how a program splits its command line,
 * so LAUNCHAPPARGS is checked by round trip. The last test maps ShellExecuteW return values to
 * messages.
 */
#include "updates/installer_command.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "updates/shell_execute_error.h"

namespace velmora::updates {
namespace {

// One row of the table: the installer settings and program arguments fed in, the optional system
// root used to locate msiexec, and the exact file and parameter strings expected back.
struct CommandCase {
    const char* name;
    InstallerKind kind;
    InstallMode mode;
    std::vector<std::string> installer_args;
    std::vector<std::string> program_args;
    std::optional<std::string> system_root;
    const char* file;
    const char* parameters;
};

// gtest finds this by argument-dependent lookup, so a failing row is reported by its name rather
// than as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class InstallerCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(InstallerCommandLine, IsBuiltExactly) {
    const auto& c = GetParam();
    // For package rows this path is quoted into the parameters; executable rows expect it back as
    // the file to run.
    const std::string installer = c.kind == InstallerKind::Executable
                                      ? "C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.exe"
                                      : "C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi";
    const auto command = build_installer_command(c.kind, installer, InstallerSettings{c.mode, c.installer_args},
                                                 c.program_args, c.system_root);
    EXPECT_EQ(command.file, c.file);
    EXPECT_EQ(command.parameters, c.parameters);
}

// kExe is the expected file of executable rows; kMsi is reused by later tests that call the
// builder directly.
constexpr const char* kExe = "C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.exe";
constexpr const char* kMsi = "C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi";
const auto kExeKind = InstallerKind::Executable;
const auto kMsiKind = InstallerKind::WindowsInstaller;
// Rows with this root expect msiexec under its System32 folder; the row without one expects the
// bare name "msiexec.exe".
const std::optional<std::string> kRoot = "C:\\Windows";

// Executable rows: Passive gives "/P /UPDATE /R", Quiet "/S /UPDATE /R" and BasicUi "/UPDATE"
// without /R. "/ARGS" always follows, then the quoted program arguments, then the installer
// arguments untouched. An argument is quoted when empty or holding a space, tab or slash.
// Backslashes are doubled only before a quote or the closing quote. Package rows use "/i", the
// quoted package, "/passive", "/quiet" or "/qb+", "/promptrestart", installer arguments, then
// properties. In LAUNCHAPPARGS every quote of the quoted arguments is doubled, so `a"b` becomes
// `a\"b`, then `a\""b`.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerCommandLine,
    ::testing::Values(
        // Executable installer: switches by mode.
        CommandCase{"exe_passive", kExeKind, InstallMode::Passive, {}, {"--vl-dir", "D:\\srv"}, kRoot, kExe,
                    "/P /UPDATE /R /ARGS --vl-dir D:\\srv"},
        CommandCase{"exe_quiet", kExeKind, InstallMode::Quiet, {}, {"a"}, kRoot, kExe, "/S /UPDATE /R /ARGS a"},
        CommandCase{"exe_basic_ui", kExeKind, InstallMode::BasicUi, {}, {"a"}, kRoot, kExe, "/UPDATE /ARGS a"},
        CommandCase{"exe_no_args_then_installer_args", kExeKind, InstallMode::Passive, {"/D=C:\\x y", "--log"}, {},
                    kRoot, kExe, "/P /UPDATE /R /ARGS /D=C:\\x y --log"},
        CommandCase{"exe_no_args_at_all", kExeKind, InstallMode::Passive, {}, {}, kRoot, kExe, "/P /UPDATE /R /ARGS"},
        // Executable installer: quoting of program arguments.
        CommandCase{"exe_empty_arg", kExeKind, InstallMode::Quiet, {}, {""}, kRoot, kExe, "/S /UPDATE /R /ARGS \"\""},
        CommandCase{"exe_space", kExeKind, InstallMode::Quiet, {}, {"C:\\My Work"}, kRoot, kExe,
                    "/S /UPDATE /R /ARGS \"C:\\My Work\""},
        CommandCase{"exe_tab", kExeKind, InstallMode::Quiet, {}, {"a\tb"}, kRoot, kExe, "/S /UPDATE /R /ARGS \"a\tb\""},
        CommandCase{"exe_forward_slash", kExeKind, InstallMode::Quiet, {}, {"C:/work/site"}, kRoot, kExe,
                    "/S /UPDATE /R /ARGS \"C:/work/site\""},
        CommandCase{"exe_quote", kExeKind, InstallMode::Quiet, {}, {"say\"hi"}, kRoot, kExe,
                    "/S /UPDATE /R /ARGS say\\\"hi"},
        CommandCase{"exe_backslashes_before_quote", kExeKind, InstallMode::Quiet, {}, {"a\\\\\"b"}, kRoot, kExe,
                    "/S /UPDATE /R /ARGS a\\\\\\\\\\\"b"},
        CommandCase{"exe_trailing_backslash_unquoted", kExeKind, InstallMode::Quiet, {}, {"C:\\dir\\"}, kRoot, kExe,
                    "/S /UPDATE /R /ARGS C:\\dir\\"},
        CommandCase{"exe_trailing_backslash_quoted", kExeKind, InstallMode::Quiet, {}, {"C:\\my dir\\"}, kRoot, kExe,
                    "/S /UPDATE /R /ARGS \"C:\\my dir\\\\\""},
        CommandCase{"exe_inner_backslashes_kept", kExeKind, InstallMode::Quiet, {}, {"a b\\\\c"}, kRoot, kExe,
                    "/S /UPDATE /R /ARGS \"a b\\\\c\""},
        CommandCase{"exe_quote_and_space", kExeKind, InstallMode::Quiet, {}, {"a \"b\""}, kRoot, kExe,
                    "/S /UPDATE /R /ARGS \"a \\\"b\\\"\""},
        CommandCase{"exe_installer_args_unchanged", kExeKind, InstallMode::BasicUi, {"x y", "\"q\""}, {"p q"}, kRoot,
                    kExe, "/UPDATE /ARGS \"p q\" x y \"q\""},
        // Windows Installer package: msiexec, modes, escaping.
        CommandCase{"msi_passive", kMsiKind, InstallMode::Passive, {}, {"plain"}, kRoot,
                    "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"plain\""},
        CommandCase{"msi_quiet", kMsiKind, InstallMode::Quiet, {}, {}, kRoot, "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /quiet /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        CommandCase{"msi_basic_ui_with_installer_args", kMsiKind, InstallMode::BasicUi, {"/l*v", "C:\\log.txt"}, {},
                    kRoot, "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /qb+ /promptrestart /l*v "
                    "C:\\log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        CommandCase{"msi_without_system_root", kMsiKind, InstallMode::Passive, {}, {}, std::nullopt, "msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        CommandCase{"msi_option_with_value_and_plain", kMsiKind, InstallMode::Passive, {}, {"--folder=C:\\My Work", "plain"},
                    kRoot, "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"--folder=C:\\My Work\"\" plain\""},
        CommandCase{"msi_empty_arg", kMsiKind, InstallMode::Passive, {}, {""}, kRoot,
                    "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"\"\"\""},
        CommandCase{"msi_space", kMsiKind, InstallMode::Passive, {}, {"C:\\My Work"}, kRoot,
                    "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"C:\\My Work\"\"\""},
        CommandCase{"msi_quote", kMsiKind, InstallMode::Passive, {}, {"a\"b"}, kRoot,
                    "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"a\\\"\"b\""},
        CommandCase{"msi_dash_without_equals", kMsiKind, InstallMode::Passive, {}, {"-x y"}, kRoot,
                    "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"-x y\"\"\""},
        CommandCase{"msi_equals_without_dash", kMsiKind, InstallMode::Passive, {}, {"k=v w"}, kRoot,
                    "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"k=v w\"\"\""},
        CommandCase{"msi_slash_and_tab_untouched", kMsiKind, InstallMode::Passive, {}, {"C:/a\tb", "-k=v"}, kRoot,
                    "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"C:/a\tb\"\" -k=v\""},
        CommandCase{"msi_dash_equals_with_quote", kMsiKind, InstallMode::Passive, {}, {"-t=\"x\""}, kRoot,
                    "C:\\Windows\\System32\\msiexec.exe",
                    "/i \"C:\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora-1.3.0-installer.msi\" /passive /promptrestart "
                    "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"-t=\\\"\"x\\\"\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The running program's folder goes to the installer, which starts the new
// program there: a switch of its own before /ARGS (quoted whole, so that a
// space or a trailing backslash stays in it), or the package's property.
TEST(InstallerCommandLine, TheWorkingFolderIsHandedOnBeforeTheArguments) {
    // The switch or property appears only for a non-empty folder. The executable installer gets
    // the whole `/CWD=` switch quoted with a trailing backslash left single, so `D:\` ends as
    // `D:\"`. A package gets LAUNCHAPPDIR between AUTOLAUNCHAPP and LAUNCHAPPARGS.
    struct Case {
        InstallerKind kind;
        std::optional<std::string> folder;
        const char* parameters;
    } cases[] = {
        {kExeKind, "C:\\Users\\Ann Lee\\project", "/S /UPDATE /R \"/CWD=C:\\Users\\Ann Lee\\project\" /ARGS a"},
        {kExeKind, "D:\\", "/S /UPDATE /R \"/CWD=D:\\\" /ARGS a"},
        {kExeKind, std::nullopt, "/S /UPDATE /R /ARGS a"},
        {kExeKind, "", "/S /UPDATE /R /ARGS a"},
        {kMsiKind, "C:\\Users\\Ann Lee\\project",
         "/i \"C:\\x.msi\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPDIR=\"C:\\Users\\Ann Lee\\project\" "
         "LAUNCHAPPARGS=\"a\""},
        {kMsiKind, std::nullopt, "/i \"C:\\x.msi\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"a\""},
    };
    for (const auto& c : cases) {
        // Quiet mode, no installer arguments and the single argument "a" keep everything but the
        // folder the same across rows.
        const auto command = build_installer_command(c.kind, c.kind == kExeKind ? "C:\\x.exe" : "C:\\x.msi",
                                                     InstallerSettings{InstallMode::Quiet, {}}, {"a"}, kRoot, c.folder);
        EXPECT_EQ(command.parameters, c.parameters) << c.folder.value_or("<none>");
    }
}

// The temporary folder is the user's, and a user name may hold a space:
// msiexec takes the package path up to the first space unless it is quoted.
TEST(InstallerCommandLine, TheWindowsInstallerPackagePathIsQuoted) {
    const std::string package = "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Velmora-1.3.0-updater-Ab3dE9\\Velmora.msi";
    const auto command = build_installer_command(kMsiKind, package, InstallerSettings{InstallMode::Quiet, {}}, {}, kRoot);
    // rfind from position 0 can only match at the start, so this checks that the parameters begin
    // with the quoted package and the mode switch.
    EXPECT_EQ(command.parameters.rfind("/i \"" + package + "\" /quiet ", 0), 0u) << command.parameters;
}

// What msiexec makes of a quoted property value on its command line, by
// its documented rule: the enclosing quotes go, a doubled quote is one.
std::string msi_property_value(const std::string& parameters, const std::string& name) {
    // A missing `NAME="` gives "<missing>" and a value whose closing quote never comes gives
    // "<unterminated>", so either shows up as a mismatch in the caller's comparison.
    const auto at = parameters.find(name + "=\"");
    if (at == std::string::npos) return "<missing>";
    std::string value;
    for (auto i = at + name.size() + 2; i < parameters.size(); ++i) {
        // A doubled quote yields one quote and the index skips its second half; a lone quote
        // closes the value. For `"a\""b"` the value read is `a\"b`.
        if (parameters[i] != '"') value += parameters[i];
        else if (i + 1 < parameters.size() && parameters[i + 1] == '"') value += parameters[i++];
        else return value;
    }
    return "<unterminated>";
}

// How a program reads its command line, by the documented rule: spaces and
// tabs outside quotes separate; 2n backslashes before a quote are n and the
// quote opens or closes, 2n+1 are n and a literal quote; other backslashes
// are literal.
std::vector<std::string> documented_argv(const std::string& tail) {
    std::vector<std::string> args;
    std::string arg;
    // in_arg records that an argument has begun even with no characters yet, so a bare `""` still
    // yields an empty argument; quoted tracks whether spaces and tabs currently separate.
    bool in_arg = false, quoted = false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_arg) args.push_back(std::exchange(arg, {}));
            in_arg = false;
            continue;
        }
        in_arg = true;
        // A run of backslashes is counted first, leaving i on the character after it, because the
        // run's meaning depends on that character.
        if (c == '\\') {
            std::size_t n = 0;
            while (i < tail.size() && tail[i] == '\\') ++n, ++i;
            // Before a quote, half the backslashes are kept and an odd run makes the quote
            // literal; the loop's increment then moves past the quote. For `\\"`, n is 2, one
            // backslash is kept and the quote toggles quoting.
            if (i < tail.size() && tail[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2) arg += '"';
                else quoted = !quoted;
            } else {
                arg.append(n, '\\');
                // Without a following quote all backslashes are literal. Stepping back lets the
                // loop's increment land on the character after the run, or end the loop when the
                // run reached the end.
                --i;
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else {
            arg += c;
        }
    }
    // The last argument has no trailing separator to push it.
    if (in_arg) args.push_back(arg);
    return args;
}

// The Windows Installer package starts the program with LAUNCHAPPARGS as
// the rest of its command line: the arguments must come back unchanged.
TEST(InstallerCommandLine, LaunchAppArgsGiveTheProgramItsArgumentsBack) {
    // Each case is a whole argument list and is also its own expected result, since the tail must
    // split back into exactly these strings.
    const std::vector<std::vector<std::string>> cases = {
        {"plain"},
        {"C:\\my dir\\", "next"},           // a trailing backslash in quotes
        {"C:\\dir\\"},                      // and without
        {"a\tb", "c"},                       // a tab
        {"say \"hi\"", "next"},               // quotes, then another argument
        {"a\"", "b"},                        // a quote at the end, then another
        {"\\\\server\\share\\x y\\\\"},   // backslashes at both ends
        {"", "--x=\"1 2\"", "/flag"},
    };
    for (const auto& args : cases) {
        const auto command = build_installer_command(kMsiKind, kMsi, InstallerSettings{InstallMode::Passive, {}}, args, kRoot);
        // The tail is the value msiexec would hand on, and documented_argv then reads it the way
        // the started program would.
        const std::string tail = msi_property_value(command.parameters, "LAUNCHAPPARGS");
        EXPECT_EQ(documented_argv(tail), args) << command.parameters;
#ifdef _WIN32
        // And the system's own reading of it.
        std::wstring line = L"\"C:\\Program\\velmora.exe\" ";
        // The system reader takes the first token as the program name under other rules, hence the
        // quoted path in front. Widening byte by byte holds only for these ASCII strings.
        for (unsigned char c : tail) line += static_cast<wchar_t>(c);  // ASCII cases
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> read;
        // Index 0 is the program path put in front, so comparison starts at 1.
        for (int i = 1; i < count; ++i) {
            std::string arg;
            for (const wchar_t* p = argv[i]; *p; ++p) arg += static_cast<char>(*p);
            read.push_back(arg);
        }
        // CommandLineToArgvW returns one allocation, which is released with LocalFree.
        LocalFree(argv);
        EXPECT_EQ(read, args) << command.parameters;
#endif
    }
}

// The installer's strings hold 1023 UTF-16 units and a NUL: `"file" ` and
// the parameters must fit, for the longer of the installer and the program.
TEST(InstallerCommandLine, FitsTheExecutableInstallerUpToItsStringSize) {
    const std::string file = "C:\\x.exe";  // 8 units
    // With the 8-unit file, `"file" ` takes 11 units, so 1012 parameter units reach the 1023-unit
    // limit and 1013 pass it. A longer program path of 9 units costs one more. A two-byte UTF-8
    // character counts as one unit and a four-byte one as two, giving 1012 and 1013.
    const struct {
        const char* name;
        std::string parameters;
        std::filesystem::path program;
        bool fits;
    } cases[] = {
        {"1023 units", std::string(1012, 'a'), "C:\\v.exe", true},
        {"1024 units", std::string(1013, 'a'), "C:\\v.exe", false},
        {"the program's longer path counts", std::string(1012, 'a'), "C:\\vv.exe", false},
        {"two-byte characters are one unit", std::string(1011, 'a') + "\xc3\xbc", "C:\\v.exe", true},
        {"four-byte characters are two", std::string(1011, 'a') + "\xf0\x9f\x98\x80", "C:\\v.exe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fits_executable_installer(InstallerCommand{file, c.parameters}, c.program), c.fits) << c.name;
    }
}

TEST(ShellExecuteFailure, HasATextForEveryReturnValue) {
    // The callback echoes its code, so a row shows whether its code was looked up through it.
    auto system_text = [](int code) { return "system message " + std::to_string(code) + " (os error " + std::to_string(code) + ")"; };
    // Codes 2, 3, 5, 8 and 11 go to the callback. 0 and 26 to 32 have texts of their own, with 27
    // and 31 sharing one and 28 to 30 another. Each other code tried, including 1, 4, 12 and a
    // negative one, gets the generic text with its number.
    const std::pair<std::intptr_t, std::string> cases[] = {
        {0, "the system is out of memory or resources"},
        {2, "system message 2 (os error 2)"},
        {3, "system message 3 (os error 3)"},
        {5, "system message 5 (os error 5)"},
        {8, "system message 8 (os error 8)"},
        {11, "system message 11 (os error 11)"},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {29, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {4, "ShellExecuteW failed with code 4"},
        {12, "ShellExecuteW failed with code 12"},
        {-5, "ShellExecuteW failed with code -5"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(shell_execute_failure_text(code, system_text), text) << code;
}

}  // namespace
}  // namespace velmora::updates
