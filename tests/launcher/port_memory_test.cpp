/*
 * Tests how the server port is chosen and remembered in a "last-port" file. choose_server_port
 * reads the kept port and reuses it while free. When the kept port is busy, it may first wait for
 * our previous server, then take the system's port for this run only and leave the file unchanged.
 * FakeSystem supplies every outside effect through PortSources, with a clock that only its sleep
 * moves, so waits take no real time.
 */
#include "launcher/port_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>

#include "support/temp_folder.h"

namespace velmora::launcher {
namespace {

// Binary mode keeps any CR byte, so a stray line ending shows up in the comparison.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Ports the "system" considers taken, and what it hands out next; its own
// clock, which only the sleeps move.
struct FakeSystem {
    std::set<std::uint16_t> taken;
    // 40001 is what the system hands out unless a test changes it; a test sets 0 to model the
    // system giving no port.
    std::uint16_t next = 40001;
    // Counts ask_system calls, so a test can see that a reused kept port skipped the system.
    int asked = 0;
    // While set: our previous server runs, and frees `taken` after so long.
    std::optional<std::chrono::milliseconds> previous_server_ends_after;
    std::chrono::steady_clock::time_point clock{};
    // Total time slept, checked against kPreviousServerWait to bound how long a busy kept port is
    // waited for.
    std::chrono::milliseconds slept{0};
    PortSources sources() {
        PortSources s;
        s.is_free = [this](std::uint16_t p) { return !taken.count(p); };
        s.ask_system = [this] {
            ++asked;
            return next;
        };
        // The previous server counts as running until the slept time reaches its end time; with no
        // end time set, none runs and nothing is waited for.
        s.previous_server_runs = [this] { return previous_server_ends_after && slept < *previous_server_ends_after; };
        s.sleep = [this](std::chrono::milliseconds d) {
            slept += d;
            clock += d;
            // Once the previous server's time is up, every taken port is freed, as if it had
            // released the kept port.
            if (previous_server_ends_after && slept >= *previous_server_ends_after) taken.clear();
        };
        s.now = [this] { return clock; };
        return s;
    }
};

std::uint16_t port_of(const PortChoice& c) { return c.port; }

TEST(PortMemory, TheKeptPortIsReusedWhileFreeAndOnlyTheFirstPortIsKept) {
    testing_support::TempFolder dir;
    const auto file = last_port_path(dir.path() / "data");
    EXPECT_EQ(file.filename(), "last-port");
    FakeSystem system;

    // First start: nothing kept; the system's port is kept (folder created).
    EXPECT_EQ(port_of(choose_server_port(file, system.sources())), 40001);
    // The kept file holds the decimal port followed by one newline.
    EXPECT_EQ(read_text(file), "40001\n");
    EXPECT_EQ(system.asked, 1);

    // Next start: the same port, the system is not asked.
    system.next = 40002;
    auto again = choose_server_port(file, system.sources());
    EXPECT_EQ(again.port, 40001);
    EXPECT_FALSE(again.busy_kept_port);
    // Still 1: the kept port was free, so the system was not asked again.
    EXPECT_EQ(system.asked, 1);
}

// The data of the app lives under the kept port's origin: a busy kept port
// gives another port for one run, and the next start goes back to it.
TEST(PortMemory, ABusyKeptPortGivesAnotherPortForThisRunOnlyWithoutWaitingForAStranger) {
    testing_support::TempFolder dir;
    const auto file = last_port_path(dir.path());
    std::ofstream(file, std::ios::binary) << "40001\n";
    FakeSystem system;
    system.next = 40002;
    system.taken.insert(40001);
    const auto busy = choose_server_port(file, system.sources());
    EXPECT_EQ(busy.port, 40002);
    EXPECT_EQ(busy.busy_kept_port, std::optional<std::uint16_t>(40001));
    // The busy kept port stays in the file, so the next start tries it again.
    EXPECT_EQ(read_text(file), "40001\n");
    EXPECT_EQ(system.slept.count(), 0) << "no previous server of ours: nothing to wait for";

    system.taken.clear();
    const auto back = choose_server_port(file, system.sources());
    EXPECT_EQ(back.port, 40001);
    EXPECT_FALSE(back.busy_kept_port);
}

TEST(PortMemory, OurPreviousServerIsWaitedForUpToTheGracePlusTwoSeconds) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds ends_after;
        std::uint16_t port;
        bool busy;
    } cases[] = {
        {"ends within the wait", 3000ms, 40001, false},
        {"ends just before the limit", kPreviousServerWait - 100ms, 40001, false},
        {"outlives the wait", kPreviousServerWait + 5000ms, 40002, true},
    };
    EXPECT_EQ(kPreviousServerWait, kStopGrace + 2s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder dir;
        const auto file = last_port_path(dir.path());
        std::ofstream(file, std::ios::binary) << "40001\n";
        FakeSystem system;
        system.next = 40002;
        system.taken.insert(40001);
        system.previous_server_ends_after = c.ends_after;
        const auto choice = choose_server_port(file, system.sources());
        EXPECT_EQ(choice.port, c.port);
        EXPECT_EQ(choice.busy_kept_port.has_value(), c.busy);
        // Waiting never runs more than 100 ms past the limit, and when the kept port stays busy
        // the whole limit is waited before the system's port is taken.
        EXPECT_LE(system.slept, kPreviousServerWait + 100ms);
        if (c.busy) {
            EXPECT_GE(system.slept, kPreviousServerWait);
        }
        EXPECT_EQ(read_text(file), "40001\n");
    }
}

TEST(PortMemory, TheBusyPortNoticeNamesTheProgramWhenKnown) {
    EXPECT_EQ(busy_port_text(40001, "python3"),
              "Port 40001, where Velmora keeps this app's data, is in use by python3. This run uses another port: "
              "data saved now will not appear at the next start.");
    // An empty program name gives the words "another program".
    EXPECT_EQ(busy_port_text(5123, ""),
              "Port 5123, where Velmora keeps this app's data, is in use by another program. This run uses another "
              "port: data saved now will not appear at the next start.");
}

TEST(PortMemory, NoPortFromTheSystemLeavesTheFileAlone) {
    testing_support::TempFolder dir;
    const auto file = last_port_path(dir.path());
    std::ofstream(file, std::ios::binary) << "40001\n";  // no CR added on Windows
    FakeSystem system;
    system.taken.insert(40001);
    // With no port from the system, the choice carries 0 and the kept file is not rewritten.
    system.next = 0;
    EXPECT_EQ(port_of(choose_server_port(file, system.sources())), 0);
    EXPECT_EQ(read_text(file), "40001\n");
}

TEST(PortMemory, MalformedFilesCountAsNoKeptPort) {
    testing_support::TempFolder dir;
    const auto file = last_port_path(dir.path());
    // Only plain digits from 1 to 65535, optionally followed by one LF or CRLF, count as a kept
    // port. Signs, spaces, leading zeros, extra lines and out-of-range values all read as no kept
    // port.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"5123", 5123},   {"5123\n", 5123}, {"5123\r\n", 5123}, {"65535", 65535}, {"1", 1},
        {"0", std::nullopt}, {"65536", std::nullopt}, {"99999", std::nullopt}, {"", std::nullopt},
        {"\n", std::nullopt}, {" 5123", std::nullopt}, {"5123 ", std::nullopt}, {"-5123", std::nullopt},
        {"+5123", std::nullopt}, {"51a3", std::nullopt}, {"5123\n\n", std::nullopt}, {"0005123", std::nullopt},
        {"00000000000000000005123", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(read_last_port(file), expected);
    }
    std::filesystem::remove(file);
    // A missing file also counts as no kept port.
    EXPECT_EQ(read_last_port(file), std::nullopt);

    // A malformed file is replaced by the system's port.
    std::ofstream(file, std::ios::trunc) << "garbage";
    FakeSystem system;
    // With no valid kept port, the system's 40001 is taken and written over the garbage.
    EXPECT_EQ(port_of(choose_server_port(file, system.sources())), 40001);
    EXPECT_EQ(read_text(file), "40001\n");
}

}  // namespace
}  // namespace velmora::launcher
