// The hand-off between two real processes: the first holds the mutex and
// the hidden window, a second start forwards its folder and arguments and
// exits 0.
#include <gtest/gtest.h>

#include "windows/wine_test_support.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstanceWindowsTest : public ::testing::Test {
protected:
    fs::path probe_ = wine_test::build_file("tests/platform/windows/single_instance_probe.exe");
    std::wstring identifier_ = L"com.tarrowind.velmora-test-" + std::to_wstring(GetCurrentProcessId());
    testing_support::TempFolder dir_{"vl-si-"};
    fs::path record_ = dir_.path() / "record.txt";

    wine_test::Started start_probe(const std::wstring& extra, const fs::path& folder = {}) {
        return wine_test::start(probe_, L"\"" + probe_.native() + L"\" " + identifier_ + L" \"" + record_.native() +
                                            L"\"" + extra,
                                folder);
    }
    HWND handoff_window() { return FindWindowW((identifier_ + L"-sic").c_str(), (identifier_ + L"-siw").c_str()); }
};

TEST_F(SingleInstanceWindowsTest, ASecondStartForwardsItsFolderAndArgumentsAndExitsZero) {
    auto first = start_probe(L"");
    ASSERT_TRUE(wine_test::wait_until([&] { return handoff_window() != nullptr; }, 20s));
    HWND window = handoff_window();
    // Hidden: a layered, transparent tool window with the popup style set
    // after creation, so the window can be found a moment before it has that
    // style. (Its size is not asserted: created with style 0 it is an
    // overlapped window with a caption, which the system keeps at its
    // minimum tracking size whatever size was asked for.)
    auto style = [&] { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE); };
    wine_test::wait_until([&] { return style() != 0; }, 10s);
    EXPECT_EQ(style(), static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)) & 0x080800A0u, 0x080800A0u);

    const fs::path folder = dir_.path() / L"work dir \u00e9";
    fs::create_directories(folder);
    // An argument with "|", one with a space, an empty one, a non-ASCII one.
    auto second = start_probe(L" --x \"a b\" \"\" c|d \u00fc", folder);
    ASSERT_NE(second.pid(), 0u);
    EXPECT_EQ(second.wait(30s), 0u);

    ASSERT_TRUE(wine_test::wait_until([&] { return wine_test::read_file(record_).find("end\n") != std::string::npos; }, 10s));
    const std::string expected = "cwd=" + wine_test::narrow(folder.native()) + "\nargc=8\narg=" +
                                 wine_test::narrow(probe_.native()) + "\narg=" + wine_test::narrow(identifier_) +
                                 "\narg=" + wine_test::narrow(record_.native()) +
                                 "\narg=--x\narg=a b\narg=\narg=c|d\narg=\xc3\xbc\nend\n";
    EXPECT_EQ(wine_test::read_file(record_), expected);
    EXPECT_FALSE(first.wait(0ms)) << "the first instance keeps running";
}

TEST_F(SingleInstanceWindowsTest, TheFirstInstanceReleasesMutexAndWindowAtExit) {
    auto first = start_probe(L"");
    ASSERT_TRUE(wine_test::wait_until([&] { return handoff_window() != nullptr; }, 20s));
    // The hand-off window comes first; the main window a moment later.
    HWND main = nullptr;
    ASSERT_TRUE(wine_test::wait_until(
        [&] { return (main = FindWindowW(L"Velmora", (L"single-instance-probe " + identifier_).c_str())) != nullptr; },
        30s));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(20s), 0u);
    EXPECT_EQ(handoff_window(), nullptr);
    // The next start is a first instance again: it stays.
    auto next = start_probe(L"");
    ASSERT_TRUE(wine_test::wait_until([&] { return handoff_window() != nullptr; }, 20s));
    EXPECT_FALSE(next.wait(0ms));
}

// An update runs the clean-up from its own thread; the mutex and the window
// belong to the UI thread, the only one that can release them.
TEST_F(SingleInstanceWindowsTest, TheCleanUpFromAnotherThreadReleasesMutexAndWindow) {
    auto first = start_probe(L" --clean-up-from-a-worker");
    ASSERT_TRUE(wine_test::wait_until([&] { return wine_test::read_file(record_) == "cleaned\n"; }, 30s));
    EXPECT_EQ(handoff_window(), nullptr);
    HWND main = FindWindowW(L"Velmora", (L"single-instance-probe " + identifier_).c_str());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(wine_test::wait_until([&] { return IsWindowVisible(main) == FALSE; }, 5s));
    // The next start is a first instance: it stays, with its own window.
    auto next = start_probe(L"");
    ASSERT_TRUE(wine_test::wait_until(
        [&] {
            HWND found = handoff_window();
            DWORD pid = 0;
            if (found) GetWindowThreadProcessId(found, &pid);
            return pid == next.pid();
        },
        20s));
    EXPECT_FALSE(next.wait(0ms));
    EXPECT_FALSE(first.wait(0ms));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(20s), 0u);
}

// An instance running elevated holds a mutex whose access list is an
// administrator's: a normal start cannot open it. That start neither runs
// as a second instance nor hands over; it ends with exit code 0.
TEST_F(SingleInstanceWindowsTest, AMutexThisUserMayNotOpenMeansAnInstanceWithHigherRights) {
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    // An empty access list: nobody may open the mutex.
    ACL empty;
    ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, TRUE, (identifier_ + L"-sim").c_str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The rule holds as the system applies it to this process, too.
    HANDLE again = CreateMutexW(nullptr, TRUE, (identifier_ + L"-sim").c_str());
    const DWORD error = GetLastError();
    if (again) CloseHandle(again);
    ASSERT_EQ(again, nullptr) << "the access list was not applied (error " << error << ")";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    auto second = start_probe(L" x");
    EXPECT_EQ(second.wait(30s), 0u);
    EXPECT_EQ(wine_test::read_file(fs::path(record_).concat(".roles")), "running-with-higher-rights\n");
    EXPECT_EQ(handoff_window(), nullptr);
    CloseHandle(mutex);
}

TEST_F(SingleInstanceWindowsTest, WithoutTheWindowASecondStartGivesUpAndStillExitsZero) {
    // The mutex alone, as when the first instance could not make its window.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, (identifier_ + L"-sim").c_str());
    ASSERT_NE(mutex, nullptr);
    auto second = start_probe(L" x");
    EXPECT_EQ(second.wait(30s), 0u);
    // It took the hand-over path (and had nobody to hand to), rather than
    // running as a first instance of its own.
    EXPECT_EQ(wine_test::read_file(fs::path(record_).concat(".roles")), "handed-over\n");
    CloseHandle(mutex);
}

}  // namespace
}  // namespace velmora
