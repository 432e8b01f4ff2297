// Any message a peer can send must decode without a crash, and what comes
// out must be valid UTF-8 that rebuilds the input where nothing was replaced.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/handoff_payload.h"
#include "fuzz_check.h"
#include "utf8_oracle.h"

namespace {

// Judged by the independent table, not by utf8_lossy (the function under test).
bool is_valid_utf8(const std::string& s) { return velmora::fuzz::is_well_formed_utf8(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    std::string input(reinterpret_cast<const char*>(data), size);

    for (std::uint64_t dw : {kHandoffNulSeparated, kHandoffBarSeparated}) {
        auto handoff = decode_handoff_payload(dw, size ? data : nullptr, size);
        VL_FUZZ_CHECK(handoff.has_value());
        VL_FUZZ_CHECK(is_valid_utf8(handoff->cwd));
        for (const auto& arg : handoff->args) VL_FUZZ_CHECK(is_valid_utf8(arg));
        if (dw == kHandoffNulSeparated && is_valid_utf8(input))
            VL_FUZZ_CHECK(build_handoff_payload(handoff->cwd, handoff->args) == input);
    }
    VL_FUZZ_CHECK(!decode_handoff_payload(0x608, data, size).has_value());

    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i + 1 < size; i += 2) units[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    VL_FUZZ_CHECK(is_valid_utf8(utf8_from_utf16(units)));

    // Lossy decoding keeps well-formed text unchanged and always yields
    // well-formed text.
    const std::string lossy = utf8_lossy(input);
    VL_FUZZ_CHECK(is_valid_utf8(lossy));
    VL_FUZZ_CHECK(is_valid_utf8(input) == (lossy == input));
    return 0;
}
