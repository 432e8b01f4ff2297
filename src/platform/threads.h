// Threads with an explicit stack size (the standard library has no way to
// ask for one).
#pragma once

#include <cstddef>
#include <functional>

#include "common/result.h"

namespace velmora::platform {

// Runs `body` on a new thread with the given stack size and waits for it.
// Fails only when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_size, std::function<void()> body);

}  // namespace velmora::platform
