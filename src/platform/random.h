// Random bytes from the operating system's cryptographic generator.
#pragma once

#include <cstddef>

#include "common/result.h"

namespace velmora::platform {

// Fills `size` bytes at `out` (Linux: getrandom; Windows: BCryptGenRandom
// with the system's preferred generator). The failure text is the system
// error text.
Result<void> random_bytes(void* out, std::size_t size);

}  // namespace velmora::platform
