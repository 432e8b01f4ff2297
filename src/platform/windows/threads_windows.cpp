// A thread with an explicit stack size: CreateThread takes it directly.
#include "platform/threads.h"

#include <windows.h>

namespace velmora::platform {

Result<void> run_on_thread_with_stack(std::size_t stack_size, std::function<void()> body) {
    auto trampoline = [](LPVOID p) -> DWORD {
        (*static_cast<std::function<void()>*>(p))();
        return 0;
    };
    // A reservation: the whole stack is address space set aside, committed
    // only as it is used.
    HANDLE thread = CreateThread(nullptr, stack_size, trampoline, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return fail("CreateThread failed");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

}  // namespace velmora::platform
