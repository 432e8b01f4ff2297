/*
 * Runs `body` on a new pthread with the requested stack size and blocks until it returns, so the
 * caller gets a larger stack without working asynchronously.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <memory>

namespace velmora::platform {

Result<void> run_on_thread_with_stack(std::size_t stack_size, std::function<void()> body) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return fail("pthread_attr_init failed");
    std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> guard(&attr, pthread_attr_destroy);
    if (pthread_attr_setstacksize(&attr, stack_size) != 0) return fail("pthread_attr_setstacksize failed");
    pthread_t thread;
    auto trampoline = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    // Passing the address of `body` works because the join below waits before `body` goes out of
    // scope.
    if (pthread_create(&thread, &attr, trampoline, &body) != 0) return fail("pthread_create failed");
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace velmora::platform
