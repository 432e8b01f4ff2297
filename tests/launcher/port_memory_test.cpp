#include "launcher/port_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/temp_folder.h"

namespace velmora::launcher {
namespace {

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Ports the "system" considers taken, and what it hands out next.
struct FakeSystem {
    std::set<std::uint16_t> taken;
    std::uint16_t next = 40001;
    int asked = 0;
    PortSources sources() {
        return {[this](std::uint16_t p) { return !taken.count(p); },
                [this] {
                    ++asked;
                    return next;
                }};
    }
};

TEST(PortMemory, TheKeptPortIsReusedWhileFreeAndReplacedWhenTaken) {
    testing_support::TempFolder dir;
    const auto file = last_port_path(dir.path() / "data");
    EXPECT_EQ(file.filename(), "last-port");
    FakeSystem system;

    // First start: nothing kept; the system's port is kept (folder created).
    EXPECT_EQ(choose_server_port(file, system.sources()), 40001);
    EXPECT_EQ(read_text(file), "40001\n");
    EXPECT_EQ(system.asked, 1);

    // Next start: the same port, the system is not asked.
    system.next = 40002;
    EXPECT_EQ(choose_server_port(file, system.sources()), 40001);
    EXPECT_EQ(system.asked, 1);

    // Taken by someone else: a new port, which is kept from then on.
    system.taken.insert(40001);
    EXPECT_EQ(choose_server_port(file, system.sources()), 40002);
    EXPECT_EQ(read_text(file), "40002\n");
    EXPECT_EQ(choose_server_port(file, system.sources()), 40002);
    EXPECT_EQ(system.asked, 2);
}

TEST(PortMemory, NoPortFromTheSystemLeavesTheFileAlone) {
    testing_support::TempFolder dir;
    const auto file = last_port_path(dir.path());
    std::ofstream(file, std::ios::binary) << "40001\n";  // no CR added on Windows
    FakeSystem system;
    system.taken.insert(40001);
    system.next = 0;
    EXPECT_EQ(choose_server_port(file, system.sources()), 0);
    EXPECT_EQ(read_text(file), "40001\n");
}

TEST(PortMemory, MalformedFilesCountAsNoKeptPort) {
    testing_support::TempFolder dir;
    const auto file = last_port_path(dir.path());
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
    EXPECT_EQ(read_last_port(file), std::nullopt);

    // A malformed file is replaced by the system's port.
    std::ofstream(file, std::ios::trunc) << "garbage";
    FakeSystem system;
    EXPECT_EQ(choose_server_port(file, system.sources()), 40001);
    EXPECT_EQ(read_text(file), "40001\n");
}

}  // namespace
}  // namespace velmora::launcher
