#include "updates/sodium_ready.h"

#include <sodium.h>

namespace velmora::updates {

Result<void> ensure_sodium_ready() {
    // sodium_init is thread-safe and returns 1 when already initialised.
    static const int state = sodium_init();
    if (state < 0) return fail("the cryptography library could not be initialised");
    return {};
}

}  // namespace velmora::updates
