/*
 * Fills a caller's buffer with bytes from the system-preferred generator, a piece at a time, and
 * reports the first failure status as hex text.
 */
#include "platform/random.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

namespace velmora::platform {

Result<void> random_bytes(void* out, std::size_t size) {
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        // Each call asks for at most 0x10000000 bytes so the count fits a ULONG; 0x18000000 bytes
        // take two calls, 0x10000000 then 0x08000000.
        const ULONG chunk = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
        const NTSTATUS status = BCryptGenRandom(nullptr, at, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
            return fail(std::string("the system's random generator failed (status ") + code + ")");
        }
        at += chunk;
        size -= chunk;
    }
    return {};
}

}  // namespace velmora::platform
