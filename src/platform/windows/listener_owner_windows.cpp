// Whose listener would take a loopback connection, from the system's TCP
// tables (GetExtendedTcpTable with owning pids), judged against the
// processes of the child's job.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {
namespace {

// The table of listeners with their owners for one address family.
template <typename Table>
std::vector<unsigned char> listener_table(ULONG family) {
    // Starts at 16 KiB. When the system reports a larger table, the buffer grows to the size it
    // asked for plus 4 KiB, because listeners can appear between calls. After four tries, or on
    // any other error, the table is empty and the caller sees no listeners.
    std::vector<unsigned char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD status = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (status == NO_ERROR) return buffer;
        if (status != ERROR_INSUFFICIENT_BUFFER) return {};
        buffer.resize(size + 4096);
    }
    return {};
}

// The owning pids of the listeners that could take a connection to the
// address: the address itself and the wildcards that cover it (a dual-stack
// IPv6 wildcard takes IPv4 too).
std::vector<DWORD> listener_pids(const std::string& numeric, std::uint16_t port) {
    std::vector<DWORD> pids;
    in_addr v4{};
    in6_addr v6{};
    // The address must be a numeric literal. Text that parses as neither family still scans the
    // IPv6 table, where only the wildcard can match.
    const bool is_v4 = inet_pton(AF_INET, numeric.c_str(), &v4) == 1;
    const bool is_v6 = !is_v4 && inet_pton(AF_INET6, numeric.c_str(), &v6) == 1;
    const u_short net_port = htons(port);
    if (is_v4) {
        auto buffer = listener_table<MIB_TCPTABLE_OWNER_PID>(AF_INET);
        if (!buffer.empty()) {
            const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                const auto& row = table->table[i];
                // dwLocalPort keeps the port in network order in its low 16 bits, so the cast
                // compares it with htons(port) directly. For example, port 8080 (0x1F90) is stored
                // as 0x901F on a little-endian machine.
                if (static_cast<u_short>(row.dwLocalPort) != net_port) continue;
                if (row.dwLocalAddr == v4.s_addr || row.dwLocalAddr == INADDR_ANY) pids.push_back(row.dwOwningPid);
            }
        }
    }
    // The IPv6 table is read for either family, because a listener on the IPv6 wildcard, or on the
    // IPv4-mapped form of the address, also covers an IPv4 target.
    auto buffer = listener_table<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
    if (!buffer.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
        unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (is_v4) std::memcpy(mapped + 12, &v4, 4);
        const unsigned char any[16] = {};
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& row = table->table[i];
            if (static_cast<u_short>(row.dwLocalPort) != net_port) continue;
            const bool covers = std::memcmp(row.ucLocalAddr, any, 16) == 0 ||
                                (is_v4 && std::memcmp(row.ucLocalAddr, mapped, 16) == 0) ||
                                (is_v6 && std::memcmp(row.ucLocalAddr, v6.s6_addr, 16) == 0);
            if (covers) pids.push_back(row.dwOwningPid);
        }
    }
    return pids;
}

// The processes of the job (or the child alone, when it has none).
std::vector<DWORD> tree_pids(ProcessTreeId tree) {
    std::vector<DWORD> pids;
    // A zero value stands for no job, so the tree is only the child's own pid, and only when that
    // pid is known.
    if (tree.value == 0) {
        if (tree.pid != 0) pids.push_back(tree.pid);
        return pids;
    }
    HANDLE job = reinterpret_cast<HANDLE>(tree.value);
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 256 * sizeof(ULONG_PTR));
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        // With ERROR_MORE_DATA the header counts are still filled in, and the loop uses them to
        // size the next try.
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()),
                                      nullptr) ||
            GetLastError() == ERROR_MORE_DATA) {
            // The list is complete only when every assigned process fit. Otherwise the buffer
            // grows to the assigned count plus 16 spare entries, since processes may join between
            // calls. After four short reads, or any other failure, the result is empty.
            if (list->NumberOfProcessIdsInList == list->NumberOfAssignedProcesses) {
                for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
                    pids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
                return pids;
            }
            buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                          (list->NumberOfAssignedProcesses + 16) * sizeof(ULONG_PTR));
            continue;
        }
        break;
    }
    return pids;
}

// The process's executable name ("node.exe"), empty when it is gone.
std::string image_name(DWORD pid) {
    std::string name;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return name;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // Walks a snapshot of all processes looking for the one pid. A pid that has already exited
    // leaves the name empty.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != pid) continue;
        name = windows::utf8_from_wide(entry.szExeFile);
        break;
    }
    CloseHandle(snapshot);
    return name;
}

std::string holder_of(DWORD pid) {
    const std::string name = image_name(pid);
    // Gives, for example, "pid 4242 (node.exe)", or just "pid 4242" when the name is unknown.
    return "pid " + std::to_string(pid) + (name.empty() ? std::string() : " (" + name + ")");
}

}  // namespace

ListenerOwner loopback_listener_owner(const std::string& numeric_address, std::uint16_t port, ProcessTreeId tree) {
    const std::vector<DWORD> holders = listener_pids(numeric_address, port);
    if (holders.empty()) return {};
    const std::vector<DWORD> ours = tree_pids(tree);
    // Any holder outside the tree decides the answer at once and names that process. A pid of 0
    // only makes the answer unknown, and a tree verdict needs every holder to be in the tree. For
    // example, holders {0, 7} with 7 in the job give unknown.
    bool untold = false;
    for (DWORD pid : holders) {
        // Pid 0 is no process that could listen: the system did not say.
        if (pid == 0) untold = true;
        else if (std::find(ours.begin(), ours.end(), pid) == ours.end()) return {ListenerOwner::Kind::other, holder_of(pid)};
    }
    if (untold) return {ListenerOwner::Kind::unknown, {}};
    return {ListenerOwner::Kind::tree, {}};
}

std::optional<std::string> loopback_port_holder(std::uint16_t port) {
    for (DWORD pid : listener_pids("127.0.0.1", port))
        if (pid != 0)
            if (std::string name = image_name(pid); !name.empty()) return name;
    return std::nullopt;
}

}  // namespace velmora::platform
