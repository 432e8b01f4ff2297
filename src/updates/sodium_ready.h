// libsodium must be initialised once before its random and signature
// functions are used; this does it on first use from any thread.
#pragma once

#include "common/result.h"

namespace velmora::updates {

Result<void> ensure_sodium_ready();

}  // namespace velmora::updates
