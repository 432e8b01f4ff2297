// Child processes on Windows: CreateProcessW with an explicit list of
// inherited handles, inside a job object that ends the whole tree with the
// program; taskkill for a process tree the program did not start.
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/windows/command_line_windows.h"
#include "platform/windows/wall_time_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform {

// The process and its main thread as CreateProcessW returned them, and the
// job the process runs in (null when it could not be put into one).
struct ChildHandles {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    HANDLE job = nullptr;
    HANDLE input = nullptr;  // the write end of the child's standard input

    ~ChildHandles() {
        // The input stays open (leaked on purpose, like the job): a dropped
        // child is not asked to stop.
        if (thread) CloseHandle(thread);
        if (process) CloseHandle(process);
        // Closing the last handle of a KILL_ON_JOB_CLOSE job ends what runs
        // in it: a dropped child does not outlive the program anyway, and
        // the handle stays open (leaked on purpose) while the program runs.
    }
};

namespace {

// Milliseconds from now to `deadline` (a GetTickCount64 value), 0 once past.
DWORD ms_until(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    return deadline > now ? static_cast<DWORD>(deadline - now) : 0;
}


class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_;
};

std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

bool same_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The program's own environment with `extra` replacing values of the same
// name (names compare case-blind, as Windows does), as a UTF-16 block.
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
    std::wstring block;
    if (LPWCH strings = GetEnvironmentStringsW()) {
        for (const wchar_t* at = strings; *at; at += wcslen(at) + 1) {
            std::wstring entry(at);
            // "=C:=C:\x" entries (per-drive folders) start with '='.
            const auto eq = entry.find(L'=', 1);
            const std::wstring name = entry.substr(0, eq);
            bool replaced = false;
            for (const auto& [n, v] : extra) replaced = replaced || same_name(name, n);
            if (replaced) continue;
            block += entry;
            block += L'\0';
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [n, v] : extra) {
        block += n + L"=" + v;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// An inheritable copy of a handle, for one child's standard streams.
HANDLE inheritable_copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

HANDLE null_device(DWORD access, bool inheritable) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable ? TRUE : FALSE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// A job whose processes all end when its last handle closes: when the
// program ends in any way (closed, killed, crashed), so does the server tree.
HANDLE kill_on_close_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::optional<std::chrono::system_clock::time_point> creation_time(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return windows::wall_time(created);
}

struct ProcessEntry {
    DWORD parent;
};

std::map<DWORD, ProcessEntry> snapshot_processes() {
    std::map<DWORD, ProcessEntry> all;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.get()) return all;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap.get(), &entry); more; more = Process32NextW(snap.get(), &entry))
        all.emplace(entry.th32ProcessID, ProcessEntry{entry.th32ParentProcessID});
    return all;
}

// The program and the processes above it, by parent links.
std::set<DWORD> own_line(const std::map<DWORD, ProcessEntry>& all) {
    std::set<DWORD> line;
    DWORD at = GetCurrentProcessId();
    while (at != 0 && line.insert(at).second) {
        auto it = all.find(at);
        if (it == all.end()) break;
        at = it->second.parent;
    }
    return line;
}

// Ends the descendants of `root` still running, found by parent links. A
// parent id can name a process that ended long ago and whose id was reused,
// so a child counts only when it was created after its parent.
void end_descendants(DWORD root, std::chrono::system_clock::time_point root_created, const std::set<DWORD>& protect) {
    for (int round = 0; round < 20; ++round) {
        const auto all = snapshot_processes();
        std::map<DWORD, std::chrono::system_clock::time_point> tree{{root, root_created}};
        std::vector<DWORD> todo{root};
        std::vector<std::pair<DWORD, HANDLE>> found;
        while (!todo.empty()) {
            const DWORD parent = todo.back();
            todo.pop_back();
            for (const auto& [pid, entry] : all) {
                if (entry.parent != parent || tree.count(pid) || protect.count(pid) || pid == 0 || pid == 4) continue;
                HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
                if (!h) continue;
                auto created = creation_time(h);
                if (!created || *created < tree[parent]) {
                    CloseHandle(h);
                    continue;
                }
                tree.emplace(pid, *created);
                found.emplace_back(pid, h);
                todo.push_back(pid);
            }
        }
        if (found.empty()) return;
        for (auto& [pid, h] : found) TerminateProcess(h, 1);
        // One bound for the whole round, not one per process.
        const ULONGLONG deadline = GetTickCount64() + 2000;
        for (auto& [pid, h] : found) {
            WaitForSingleObject(h, ms_until(deadline));
            CloseHandle(h);
        }
    }
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) { return exit_code_text(status.value); }

ChildProcess::ChildProcess(std::uint32_t pid, std::unique_ptr<ChildHandles> handles)
    : pid_(pid), handles_(std::move(handles)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

ProcessTreeId ChildProcess::tree_id() const {
    return {handles_ ? reinterpret_cast<std::uintptr_t>(handles_->job) : 0, pid_};
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (status_ || !handles_ || !handles_->process) return status_;
    const DWORD waited = WaitForSingleObject(handles_->process, 0);
    if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
    if (waited != WAIT_OBJECT_0) return fail(last_error_text());
    DWORD code = 0;
    if (!GetExitCodeProcess(handles_->process, &code)) return fail(last_error_text());
    status_ = ExitStatus{ExitStatus::Kind::code, code};
    return status_;
}

void ChildProcess::close_input() {
    if (!handles_ || !handles_->input) return;
    CloseHandle(handles_->input);
    handles_->input = nullptr;
}

// CTRL_BREAK reaches only processes attached to the same console, so the
// program attaches to the child's (hidden) console for the moment it takes
// to send it; the child runs in its own process group, which is all the
// event reaches. One console per process: one request at a time.
void ChildProcess::request_stop() {
    if (!handles_ || !handles_->process || WaitForSingleObject(handles_->process, 0) != WAIT_TIMEOUT) return;
    static std::mutex console;
    std::lock_guard lock(console);
    FreeConsole();  // a windowed program has none; a test harness might
    if (!AttachConsole(pid())) return;
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid());
    FreeConsole();
}

void ChildProcess::kill_and_wait() {
    if (!handles_) return;
    close_input();
    if (handles_->process) {
        TerminateProcess(handles_->process, 1);
        // A process stuck in the kernel may take long to go; the exit is
        // not held up for it beyond this.
        WaitForSingleObject(handles_->process, 5000);
        DWORD code = 0;
        if (!status_ && GetExitCodeProcess(handles_->process, &code)) status_ = ExitStatus{ExitStatus::Kind::code, code};
    }
    if (handles_->job) {
        // Everything the child started is in the job as well.
        TerminateJobObject(handles_->job, 1);
        // Up to 2 s by the clock (a count of short sleeps lasts three times
        // as long at the default timer resolution).
        const ULONGLONG deadline = GetTickCount64() + 2000;
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
            if (!QueryInformationJobObject(handles_->job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                           nullptr) ||
                info.ActiveProcesses == 0 || GetTickCount64() >= deadline)
                break;
            Sleep(5);
        }
        CloseHandle(handles_->job);
        handles_->job = nullptr;
    }
}

Result<ChildProcess> spawn_child(const ChildSpec& spec, const OsFile& out, const OsFile& err) {
    const std::wstring program = spec.program.native();
    std::wstring command_line = L"\"" + program + L"\"";
    for (const auto& arg : spec.args) {
        auto wide = windows::wide_from_utf8(arg);
        if (!wide) return fail(system_error_text(ERROR_NO_UNICODE_TRANSLATION));
        command_line += L' ';
        windows::append_quoted_argument(command_line, *wide);
    }
    std::vector<std::pair<std::wstring, std::wstring>> extra;
    for (const auto& [name, value] : spec.extra_env) {
        auto n = windows::wide_from_utf8(name);
        auto v = windows::wide_from_utf8(value);
        if (!n || !v) return fail(system_error_text(ERROR_NO_UNICODE_TRANSLATION));
        extra.emplace_back(*n, *v);
    }
    std::wstring environment = environment_block(extra);

    // The child's three standard handles are fresh inheritable copies; the
    // handle list below makes them the only handles it inherits, so it never
    // holds the log's originals, the hand-off window's mutex or anything
    // else of the program. Its input is a pipe whose write end only the
    // program holds (not inheritable): closing it asks the server to stop.
    HANDLE input_read = nullptr, input_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, nullptr, 0)) return fail(last_error_text());
    Handle input_write_end(input_write);
    Handle input_read_end(input_read);
    Handle in(inheritable_copy(input_read_end.get()));
    if (!in.get()) return fail(last_error_text());
    Handle out_copy(inheritable_copy(reinterpret_cast<HANDLE>(out.native())));
    if (!out_copy.get()) return fail(last_error_text());
    Handle err_copy(inheritable_copy(reinterpret_cast<HANDLE>(err.native())));
    if (!err_copy.get()) return fail(last_error_text());
    HANDLE inherited[] = {in.get(), out_copy.get(), err_copy.get()};

    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) return fail(last_error_text());
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } list_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr))
        return fail(last_error_text());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.get();
    startup.StartupInfo.hStdOutput = out_copy.get();
    startup.StartupInfo.hStdError = err_copy.get();
    startup.lpAttributeList = attributes;

    Handle job(kill_on_close_job());
    // Suspended until it is in the job, so that nothing it starts can
    // escape the job by being quicker.
    // A process group of its own, so that a CTRL_BREAK reaches it alone.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED |
                        CREATE_NEW_PROCESS_GROUP;
    const std::wstring folder = spec.working_folder.native();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info))
        return fail(last_error_text());

    auto handles = std::make_unique<ChildHandles>();
    handles->process = info.hProcess;
    handles->thread = info.hThread;
    handles->input = input_write_end.release();
    // Without a job (assignment refused) the child still runs; only its own
    // termination is then guaranteed.
    if (job.get() && AssignProcessToJobObject(job.get(), info.hProcess)) handles->job = job.release();
    ResumeThread(info.hThread);
    return ChildProcess(info.dwProcessId, std::move(handles));
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

// The job object needs nothing prepared: a process is created, not copied.
void prepare_child_processes() {}

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h.get()) return std::nullopt;
    return creation_time(h.get());
}

void kill_process_tree(std::uint32_t pid, std::optional<std::chrono::system_clock::time_point> started_by) {
    // 0 is the idle process, 4 the System process.
    if (pid == 0 || pid == 4 || pid == GetCurrentProcessId()) return;
    const auto protect = own_line(snapshot_processes());
    if (protect.count(pid)) return;

    // An open handle keeps the id from being reused until it is closed, so
    // what is checked here is what taskkill will end.
    Handle target(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!target.get()) return;
    if (WaitForSingleObject(target.get(), 0) == WAIT_OBJECT_0) return;  // ended already
    const auto created = creation_time(target.get());
    if (!created) return;
    if (started_by && *created > *started_by) return;  // a newer process with a reused id

    wchar_t system_folder[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(system_folder, MAX_PATH + 1);
    const std::wstring taskkill = (n > 0 && n <= MAX_PATH) ? std::wstring(system_folder, n) + L"\\taskkill.exe" : L"taskkill.exe";
    std::wstring command_line = L"taskkill /PID " + std::to_wstring(pid) + L" /T /F";

    // Output discarded: both streams go to the null device; nothing else is
    // inherited.
    Handle in(null_device(GENERIC_READ, true));
    Handle sink(null_device(GENERIC_WRITE, true));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = sink.get();
    startup.hStdError = sink.get();
    HANDLE inherited[] = {in.get(), sink.get()};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    STARTUPINFOEXW startup_ex{};
    startup_ex.StartupInfo = startup;
    startup_ex.StartupInfo.cb = sizeof startup_ex;
    bool have_list = in.get() && sink.get() && InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size);
    if (have_list) {
        if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                      nullptr, nullptr))
            startup_ex.lpAttributeList = attributes;
    }
    PROCESS_INFORMATION info{};
    if (startup_ex.lpAttributeList &&
        CreateProcessW(taskkill.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup_ex.StartupInfo, &info)) {
        // taskkill itself may hang (a tree it cannot end); the fallback
        // below takes over.
        WaitForSingleObject(info.hProcess, 10000);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    if (have_list) DeleteProcThreadAttributeList(attributes);

    // Where taskkill left the tree running (it may not know /T, as under
    // Wine, or it may not have started at all), end it here: descendants
    // first, so none is left without its parent, then the process itself.
    if (WaitForSingleObject(target.get(), 500) == WAIT_OBJECT_0) {
        end_descendants(pid, *created, protect);  // children a /T-less taskkill left behind
        return;
    }
    end_descendants(pid, *created, protect);
    TerminateProcess(target.get(), 1);
    WaitForSingleObject(target.get(), 2000);
}

}  // namespace velmora::platform
