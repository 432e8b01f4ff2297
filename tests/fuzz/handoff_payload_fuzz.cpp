// Any message a peer can send must decode without a crash, and what comes
// out must be valid UTF-8 that rebuilds the input where nothing was replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/handoff_payload.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool is_valid_utf8(const std::string& s) { return velmora::utf8_lossy(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    std::string input(reinterpret_cast<const char*>(data), size);

    for (std::uint64_t dw : {kHandoffNulSeparated, kHandoffBarSeparated}) {
        auto handoff = decode_handoff_payload(dw, size ? data : nullptr, size);
        check(handoff.has_value());
        check(is_valid_utf8(handoff->cwd));
        for (const auto& arg : handoff->args) check(is_valid_utf8(arg));
        if (dw == kHandoffNulSeparated && is_valid_utf8(input))
            check(build_handoff_payload(handoff->cwd, handoff->args) == input);
    }
    check(!decode_handoff_payload(0x608, data, size).has_value());

    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i + 1 < size; i += 2) units[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    check(is_valid_utf8(utf8_from_utf16(units)));
    return 0;
}
