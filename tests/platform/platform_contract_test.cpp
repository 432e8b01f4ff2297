// What every backend of the OS layer promises in process.h, files.h, paths.h,
// net.h and single_instance.h, checked through the portable headers only and
// a small helper program (platform_helper), so the same test runs against
// the Linux backend here and the Windows one under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/path_text.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

const fs::path kHelper = path_from_utf8(VL_PLATFORM_HELPER);

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // A Windows child may end lines with CR LF.
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

Result<ChildProcess> start_helper(const std::vector<std::string>& args, const fs::path& log,
                                  const fs::path& folder, std::vector<std::pair<std::string, std::string>> env = {}) {
    auto out = open_for_append(log);
    if (!out) return fail(out.message());
    auto err = duplicate_file(*out);
    if (!err) return fail(err.message());
    return spawn_child(ChildSpec{kHelper, args, folder, std::move(env)}, *out, *err);
}

// Polls until the child has ended; nullopt if it has not within a minute.
std::optional<ExitStatus> wait_for(ChildProcess& child) {
    for (int i = 0; i < 6000; ++i) {
        auto status = child.try_wait();
        if (!status) return std::nullopt;
        if (*status) return **status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST(ProcessContract, ChildGetsItsFolderEnvironmentAndArgumentsAndOneAppendedLog) {
    TempFolder dir;
    const fs::path folder = dir.path() / "work folder";
    ASSERT_TRUE(create_folders(folder).ok());
    const fs::path log = dir.path() / "server.log";
    std::ofstream(log) << "earlier run\n";

    auto child = start_helper({"report", "VL_CONTRACT_SET", "VL_CONTRACT_UNSET", "a b", ""}, log, folder,
                              {{"VL_CONTRACT_SET", "value with spaces"}});
    ASSERT_TRUE(child.ok()) << child.message();
    auto status = wait_for(*child);
    ASSERT_TRUE(status);
    EXPECT_EQ(exit_status_text(*status), "exit code: 0");
    std::error_code ec;
    const std::string canonical_folder = path_to_utf8(fs::canonical(folder, ec));
    const std::string text = read_file(log);
    EXPECT_EQ(text, "earlier run\n" + canonical_folder +
                        "\nVL_CONTRACT_SET=value with spaces\nVL_CONTRACT_UNSET unset\na b unset\n unset\n" +
                        path_to_utf8(kHelper) +
                        "\nreport\nVL_CONTRACT_SET\nVL_CONTRACT_UNSET\na b\n\n");
}

TEST(ProcessContract, ExitCodesAreReportedAsWritten) {
    TempFolder dir;
    for (const char* code : {"0", "3", "255"}) {
        SCOPED_TRACE(code);
        auto child = start_helper({"exit", code}, dir.path() / "log", dir.path());
        ASSERT_TRUE(child.ok()) << child.message();
        auto status = wait_for(*child);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->kind, ExitStatus::Kind::code);
        EXPECT_EQ(exit_status_text(*status), std::string("exit code: ") + code);
    }
}

TEST(ProcessContract, ARunningChildIsSeenRunningAndKillAndWaitEndsIt) {
    TempFolder dir;
    auto child = start_helper({"sleep"}, dir.path() / "log", dir.path());
    ASSERT_TRUE(child.ok()) << child.message();
    EXPECT_NE(child->pid(), 0u);
    EXPECT_NE(child->pid(), current_process_id());
    auto running = child->try_wait();
    ASSERT_TRUE(running.ok()) << running.message();
    EXPECT_FALSE(running->has_value());

    child->kill_and_wait();
    child->kill_and_wait();  // safe to repeat
    auto ended = child->try_wait();
    ASSERT_TRUE(ended.ok()) << ended.message();
    EXPECT_TRUE(ended->has_value());
}

TEST(ProcessContract, MovingAChildMovesItsOwnership) {
    TempFolder dir;
    auto started = start_helper({"sleep"}, dir.path() / "log", dir.path());
    ASSERT_TRUE(started.ok()) << started.message();
    const auto pid = started->pid();
    ChildProcess moved(std::move(*started));
    EXPECT_EQ(moved.pid(), pid);
    ChildProcess assigned = std::move(moved);
    EXPECT_EQ(assigned.pid(), pid);
    assigned.kill_and_wait();
    auto ended = assigned.try_wait();
    ASSERT_TRUE(ended.ok());
    EXPECT_TRUE(ended->has_value());
}

TEST(ProcessContract, AMissingProgramFailsToStartWithTheSystemErrorText) {
    TempFolder dir;
    auto out = open_for_append(dir.path() / "log");
    ASSERT_TRUE(out.ok());
    auto err = duplicate_file(*out);
    ASSERT_TRUE(err.ok());
    auto child = spawn_child(ChildSpec{dir.path() / "no such program", {}, dir.path(), {}}, *out, *err);
    ASSERT_FALSE(child.ok());
    EXPECT_NE(child.message().find(" (os error "), std::string::npos) << child.message();
}

TEST(FilesContract, AppendNeverTruncatesAndADuplicateSharesTheEnd) {
    TempFolder dir;
    const fs::path file = dir.path() / "log";
    std::ofstream(file) << "kept\n";
    auto out = open_for_append(file);
    ASSERT_TRUE(out.ok()) << out.message();
    EXPECT_TRUE(out->valid());
    auto again = duplicate_file(*out);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_TRUE(again->valid());
    // Both handles given to a child: what it writes on either lands in order
    // at the end.
    auto child = spawn_child(ChildSpec{kHelper, {"report"}, dir.path(), {}}, *out, *again);
    ASSERT_TRUE(child.ok()) << child.message();
    ASSERT_TRUE(wait_for(*child));
    const std::string text = read_file(file);
    EXPECT_EQ(text.rfind("kept\n", 0), 0u) << text;
    EXPECT_NE(text.find("report\n"), std::string::npos) << text;
}

TEST(FilesContract, FoldersAreCreatedWithTheirParentsAndFailuresNameTheOsError) {
    TempFolder dir;
    const fs::path deep = dir.path() / "a" / "b c" / "d";
    ASSERT_TRUE(create_folders(deep).ok());
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(create_folders(deep).ok()) << "an existing folder is fine";

    std::ofstream(dir.path() / "file") << "x";
    auto under_file = create_folders(dir.path() / "file" / "sub");
    ASSERT_FALSE(under_file.ok());
    EXPECT_NE(under_file.message().find(" (os error "), std::string::npos) << under_file.message();

    auto missing = open_for_append(dir.path() / "no folder" / "log");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find(" (os error "), std::string::npos) << missing.message();

    const std::string text = system_error_text(2);
    EXPECT_GT(text.size(), std::string(" (os error 2)").size());
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
}

// Everything inside goes, links as links: what they point at stays. On
// Windows also names the path rules cannot reach ("x.", "y "), on which
// libstdc++'s remove_all used to loop for ever.
TEST(FilesContract, AFolderTreeIsRemovedWholeWithoutFollowingLinks) {
    TempFolder dir;
    const fs::path tree = dir.path() / "tree";
    const fs::path outside = dir.path() / "outside";
    ASSERT_TRUE(create_folders(tree / "a" / "b c" / "empty").ok());
    ASSERT_TRUE(create_folders(outside).ok());
    std::ofstream(tree / "a" / "b c" / "file") << "x";
    std::ofstream(tree / path_from_utf8("\xc3\xbc name")) << "x";
    std::ofstream(outside / "precious") << "kept";
#ifdef _WIN32
    for (const wchar_t* odd : {L"odd.", L"trailing space "}) {
        const std::wstring literal = L"\\\\?\\" + fs::absolute(tree / "a").native() + L"\\" + odd;
        ASSERT_TRUE(CreateDirectoryW(literal.c_str(), nullptr)) << GetLastError();
        const std::wstring inner = literal + L"\\file.";
        HANDLE h = CreateFileW(inner.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(h);
    }
#else
    fs::create_directory_symlink(outside, tree / "a" / "linked folder");
    fs::create_symlink(outside / "precious", tree / "linked file");
    fs::create_symlink(dir.path() / "nowhere", tree / "dangling");
#endif
    auto removed = remove_folder_tree(tree);
    ASSERT_TRUE(removed.ok()) << removed.message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file(outside / "precious"), "kept");

    auto missing = remove_folder_tree(dir.path() / "no such folder");
    EXPECT_TRUE(missing.ok()) << missing.message();
}

// Another process removing entries at the same time (an uninstaller, a
// clean-up tool) takes nothing away from the result: what is gone is gone.
TEST(FilesContract, AFolderTreeEmptiedMeanwhileIsRemovedWithoutError) {
    TempFolder dir;
    const fs::path tree = dir.path() / "tree";
    for (int i = 0; i < 40; ++i) {
        const fs::path sub = tree / ("sub " + std::to_string(i));
        ASSERT_TRUE(create_folders(sub).ok());
        for (int j = 0; j < 25; ++j) std::ofstream(sub / ("f" + std::to_string(j))) << "x";
    }
    // From the last folder backwards, while the removal goes forwards; one
    // entry at a time (remove_all itself is what may loop on a vanished one).
    std::thread other([&] {
        std::error_code ec;
        for (int i = 39; i >= 0; --i) {
            const fs::path sub = tree / ("sub " + std::to_string(i));
            for (int j = 0; j < 25; ++j) fs::remove(sub / ("f" + std::to_string(j)), ec);
            fs::remove(sub, ec);
        }
    });
    auto removed = remove_folder_tree(tree);
    other.join();
    ASSERT_TRUE(removed.ok()) << removed.message();
    EXPECT_FALSE(fs::exists(tree));
}

#ifdef _WIN32
// An entry that cannot go (a file another program holds open without
// sharing its deletion) ends the removal with its name and the system's
// error; the folder stays.
TEST(FilesContract, AFolderTreeWithAnEntryInUseIsNotRemovedAndSaysWhich) {
    TempFolder dir;
    const fs::path tree = dir.path() / "tree";
    ASSERT_TRUE(create_folders(tree / "sub").ok());
    std::ofstream(tree / "sub" / "held") << "x";
    HANDLE held = CreateFileW((tree / "sub" / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    auto removed = remove_folder_tree(tree);
    CloseHandle(held);
    ASSERT_FALSE(removed.ok());
    EXPECT_NE(removed.message().find("held: "), std::string::npos) << removed.message();
    EXPECT_NE(removed.message().find(" (os error 32)"), std::string::npos) << removed.message();
    EXPECT_TRUE(fs::exists(tree / "sub" / "held"));
    EXPECT_TRUE(remove_folder_tree(tree).ok());
}
#endif

// What the stale-pid guard relies on: a file a process writes never reads
// as older than the process itself, even in the second it started.
TEST(FilesContract, AFileWrittenByAProcessIsNoOlderThanTheProcess) {
    TempFolder dir;
    const fs::path file = dir.path() / "written by the child";
    auto child = start_helper({"write", path_to_utf8(file)}, dir.path() / "log", dir.path());
    ASSERT_TRUE(child.ok()) << child.message();
    for (int i = 0; i < 6000 && read_file(file) != "written"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(read_file(file), "written");
    const auto started = process_start_time(child->pid());
    const auto written = file_write_time(file);
    child->kill_and_wait();
    ASSERT_TRUE(started);
    ASSERT_TRUE(written);
    EXPECT_GE(*written, *started) << "written " << (*started - *written).count() << " ticks before the start";

    EXPECT_FALSE(file_write_time(dir.path() / "no such file"));
}

// The update folder and its installer file: a name already taken (by a
// folder, a file or a link) is never reused or followed.
TEST(FilesContract, APrivateFolderAndANewFileNeverReuseATakenName) {
    TempFolder dir;
    const fs::path folder = dir.path() / "update";
    auto created = create_private_folder(folder);
    ASSERT_TRUE(created.ok()) << created.message();
    EXPECT_TRUE(*created);
    EXPECT_TRUE(fs::is_directory(folder));
    auto again = create_private_folder(folder);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_FALSE(*again);

    const fs::path file = folder / "installer.bin";
    ASSERT_TRUE(write_new_file(file, std::string("MZ\0body", 7)).ok());
    EXPECT_EQ(read_file(file), std::string("MZ\0body", 7));
    auto taken = write_new_file(file, "other");
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.message().find(" (os error "), std::string::npos) << taken.message();
    EXPECT_EQ(read_file(file), std::string("MZ\0body", 7));

    std::ofstream(dir.path() / "plain") << "x";
    auto on_file = create_private_folder(dir.path() / "plain");
    ASSERT_TRUE(on_file.ok()) << on_file.message();
    EXPECT_FALSE(*on_file);
    EXPECT_FALSE(create_private_folder(dir.path() / "no such" / "folder").ok());

#ifndef _WIN32
    // A link planted at the file's name, to a file of the user's: not
    // followed, the target stays as it was.
    const fs::path victim = dir.path() / "victim";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, folder / "linked.bin");
    EXPECT_FALSE(write_new_file(folder / "linked.bin", "planted").ok());
    EXPECT_EQ(read_file(victim), "precious");
    // A dangling link at the folder's name: nothing is made where it points.
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "dangling");
    auto on_link = create_private_folder(dir.path() / "dangling");
    ASSERT_TRUE(on_link.ok()) << on_link.message();
    EXPECT_FALSE(*on_link);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
#endif
}

#ifndef _WIN32
// Private from the moment they exist: the system calls themselves carry the
// narrow modes and the exclusive, link-refusing open, whatever the umask.
// Watched with strace, since a folder made wide and narrowed a moment later
// looks the same afterwards.
TEST(FilesContract, ThePrivateFolderAndNewFileAreNarrowFromTheirCreation) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    TempFolder dir;
    const fs::path folder = dir.path() / "update";
    const fs::path trace = dir.path() / "trace";
    // LeakSanitizer cannot run under a tracer.
    const std::string command = "umask 000; ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=mkdir,mkdirat,openat,chmod,fchmod,fchmodat -o '" +
                                trace.string() + "' '" + kHelper.string() + "' private-folder '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the helper or strace failed";
    EXPECT_EQ((fs::status(folder).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_EQ((fs::status(folder / "new.bin").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    std::vector<std::string> folder_calls, file_calls;
    std::istringstream lines(read_file(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"" + (folder / "new.bin").string() + "\"") != std::string::npos) file_calls.push_back(line);
        else if (line.find("\"" + folder.string() + "\"") != std::string::npos) folder_calls.push_back(line);
    }
    ASSERT_EQ(folder_calls.size(), 1u) << read_file(trace);
    EXPECT_NE(folder_calls[0].find(", 0700) = 0"), std::string::npos) << folder_calls[0];
    ASSERT_EQ(file_calls.size(), 1u) << read_file(trace);
    for (const char* flag : {"O_CREAT", "O_EXCL", "O_NOFOLLOW", ", 0600) = "})
        EXPECT_NE(file_calls[0].find(flag), std::string::npos) << flag << " in " << file_calls[0];
}

// A program whose file was replaced while it ran (a package upgrade that
// failed after unpacking) still knows its path and starts again from it,
// rather than from "<path> (deleted)", which does not exist.
TEST(PathsContract, AProgramWhoseFileWasReplacedRestartsFromItsPath) {
    TempFolder dir;
    const fs::path program = dir.path() / "program";
    fs::copy_file(kHelper, program);
    const fs::path log = dir.path() / "log";
    auto out = open_for_append(log);
    ASSERT_TRUE(out.ok()) << out.message();
    auto err = duplicate_file(*out);
    ASSERT_TRUE(err.ok()) << err.message();
    auto child = spawn_child(ChildSpec{program, {"replace-self"}, dir.path(), {}}, *out, *err);
    ASSERT_TRUE(child.ok()) << child.message();
    auto status = wait_for(*child);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ExitStatus::Kind::code);
    EXPECT_EQ(status->value, 0u) << read_file(log);
    EXPECT_EQ(read_file(log), "restarted from " + program.string() + "\n");
}
#endif

TEST(PathsContract, ProgramFoldersAndTheEnvironment) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.ok()) << exe.message();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(fs::exists(*exe));
    auto folder = program_folder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, exe->parent_path());
    auto cwd = current_folder();
    ASSERT_TRUE(cwd.ok());
    EXPECT_TRUE(fs::equivalent(*cwd, fs::current_path()));
    EXPECT_TRUE(fs::is_directory(temp_folder())) << path_to_utf8(temp_folder());

    EXPECT_FALSE(env_var("VL_CONTRACT_NEVER_SET_ANYWHERE").has_value());
    auto path = env_var("PATH");
    ASSERT_TRUE(path.has_value());
    EXPECT_FALSE(path->empty());
}

TEST(PathsContract, DataFoldersEndInTheIdentifier) {
    for (auto folder : {local_data_folder("com.example.contract"), local_cache_folder("com.example.contract")}) {
        ASSERT_TRUE(folder.ok()) << folder.message();
        EXPECT_TRUE(folder->is_absolute());
        EXPECT_EQ(folder->filename(), "com.example.contract");
    }
}

TEST(NetContract, AFreePortIsBindableAndNothingAnswersThere) {
    const std::uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(loopback_port_is_free(port));
    auto reply = exchange_once("127.0.0.1", port, "GET / HTTP/1.1\r\n\r\n", std::chrono::milliseconds(2000),
                               std::chrono::milliseconds(2000), 64);
    EXPECT_FALSE(reply.has_value());
}

// Single instance, between real processes: the first start holds the
// instance, a start while it does hands over, and once the first has let go
// the next start is first again.
TEST(SingleInstanceContract, OneHolderAtATime) {
    TempFolder dir;
    const std::string id = "com.example.contract-" + std::to_string(current_process_id());
    const fs::path release = dir.path() / "release";
    const fs::path first_log = dir.path() / "first.log";
    // A private runtime folder on Linux, so nothing is left in /tmp.
    const std::vector<std::pair<std::string, std::string>> env{{"XDG_RUNTIME_DIR", path_to_utf8(dir.path())}};
    auto first = start_helper({"instance", id, path_to_utf8(release)}, first_log, dir.path(), env);
    ASSERT_TRUE(first.ok()) << first.message();
    for (int i = 0; i < 3000 && read_file(first_log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(read_file(first_log), "first\n");

    std::ofstream(dir.path() / "second-release") << "";
    auto second = start_helper({"instance", id, path_to_utf8(dir.path() / "second-release")},
                               dir.path() / "second.log", dir.path(), env);
    ASSERT_TRUE(second.ok()) << second.message();
    ASSERT_TRUE(wait_for(*second));
    EXPECT_EQ(read_file(dir.path() / "second.log"), "handed-over\ndone\n");

    std::ofstream(release) << "";
    ASSERT_TRUE(wait_for(*first));
    EXPECT_EQ(read_file(first_log), "first\ndone\n");

    auto third = start_helper({"instance", id, path_to_utf8(dir.path() / "second-release")},
                              dir.path() / "third.log", dir.path(), env);
    ASSERT_TRUE(third.ok()) << third.message();
    ASSERT_TRUE(wait_for(*third));
    EXPECT_EQ(read_file(dir.path() / "third.log"), "first\ndone\n");
}

}  // namespace
}  // namespace velmora::platform
