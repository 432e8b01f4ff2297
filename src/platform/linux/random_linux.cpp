/*
 * Fills the caller's buffer from getrandom, looping over partial reads until every byte is written
 * or a call fails.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/files.h"

namespace velmora::platform {

Result<void> random_bytes(void* out, std::size_t size) {
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = getrandom(at, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // A zero return is reported as EIO, since retrying it would make no progress.
        if (n <= 0) return fail(system_error_text(n < 0 ? errno : EIO));
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace velmora::platform
