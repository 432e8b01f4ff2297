// The Windows Installer package's uninstall guard: a custom action that
// keeps the package from removing anything while Velmora runs, as the NSIS
// uninstaller does. With a user interface it asks the user to close Velmora
// (Retry/Cancel); without one it ends the uninstallation as cancelled, so
// that msiexec exits with ERROR_INSTALL_USEREXIT.
//
// Built into the package's Binary table; it links nothing beyond the
// system's own libraries, since it runs inside msiexec.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#ifndef VL_INSTANCE_MUTEX
#error "VL_INSTANCE_MUTEX (the running program's single-instance mutex) must be defined"
#endif

namespace {

constexpr const wchar_t* kRunningText = L"Velmora is running. Close it, then choose Retry to uninstall it.";
constexpr const wchar_t* kRefusedText = L"Velmora is running; nothing was removed.";

// The longest path Windows takes, the program's name included.
constexpr DWORD kPathUnits = 32768;
constexpr const wchar_t kProgramName[] = L"\\velmora.exe";

// Its lock exists in this logon session (a copy from anywhere), or this
// installation's program file is held by a process, which also covers a
// Velmora that has let go of its lock but not yet ended.
bool velmora_runs(const wchar_t* program) {
    if (HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, VL_INSTANCE_MUTEX)) {
        CloseHandle(mutex);
        return true;
    }
    if (!program) return false;
    HANDLE file = CreateFileW(program, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// A message through Windows Installer, which shows it only at a UI level
// that allows it: a question answers IDRETRY only when someone chose it
// (without an interface the answer is 0).
int send_message(MSIHANDLE install, const wchar_t* text, UINT kind) {
    PMSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, text);
    return MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(kind), record);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall RefuseWhileVelmoraRuns(MSIHANDLE install) {
    // The installed program's path, when the folder is known and fits.
    static wchar_t program[kPathUnits];
    DWORD size = kPathUnits - static_cast<DWORD>(sizeof kProgramName / sizeof kProgramName[0]);
    const bool known = MsiGetPropertyW(install, L"INSTALLDIR", program, &size) == ERROR_SUCCESS && size > 0;
    if (known) {
        if (program[size - 1] == L'\\') program[--size] = L'\0';
        lstrcatW(program, kProgramName);
    }
    while (velmora_runs(known ? program : nullptr)) {
        if (send_message(install, kRunningText, INSTALLMESSAGE_USER | MB_RETRYCANCEL | MB_ICONEXCLAMATION) == IDRETRY)
            continue;
        send_message(install, kRefusedText, INSTALLMESSAGE_INFO);
        return ERROR_INSTALL_USEREXIT;
    }
    return ERROR_SUCCESS;
}
