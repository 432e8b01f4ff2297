// runtime.json is written by the server, which may be broken or hostile.
// Properties, judged from an independent reading of the same text
// (json_oracle.h, written from the JSON grammar, not the program's parser):
//  - text that is not well-formed UTF-8, or not one JSON object, or with
//    arrays and objects nested more than 64 deep, is refused;
//  - `url` is present exactly when the member is a JSON string, with that
//    value (a repeated member counts by its last occurrence);
//  - `pid` is present exactly when the member is written as a non-negative
//    integer (digits only: no sign, fraction or exponent) that fits 64 bits,
//    and it is the low 32 bits of that number;
//  - reading the same text from a file gives the same answer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json_oracle.h"
#include "launcher/runtime_json.h"
#include "scratch_folder.h"
#include "utf8_oracle.h"

namespace {

// The number as the document spells it, if that is a plain run of digits
// below 2^64; its low 32 bits.
std::optional<std::uint32_t> pid_from_spelling(std::string_view digits) {
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    unsigned __int128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > UINT64_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
}

const std::filesystem::path& scratch_file() {
    static const velmora::fuzz::ScratchFolder folder("vl-runtime-json-fuzz");
    static const std::filesystem::path file = folder.path() / "runtime.json";
    return file;
}

bool same(const std::optional<velmora::launcher::RuntimeInfo>& a,
          const std::optional<velmora::launcher::RuntimeInfo>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->url == b->url && a->pid == b->pid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto info = launcher::parse_runtime_json(text);

    if (!fuzz::is_well_formed_utf8(text)) {
        VL_FUZZ_CHECK(!info);
    } else {
        const auto reading = fuzz::JsonOracle::read(text);
        VL_FUZZ_CHECK(info.has_value() == (reading.valid && reading.is_object && reading.nesting <= 64));
        if (info) {
            const auto url = reading.members.find("url");
            if (url != reading.members.end() && url->second.string) {
                VL_FUZZ_CHECK(info->url == *url->second.string);
            } else {
                VL_FUZZ_CHECK(!info->url);
            }
            // The spelling tells the kind: only digits make a non-negative
            // integer literal; a sign, fraction or exponent does not.
            const auto pid = reading.members.find("pid");
            const auto expected = pid == reading.members.end() ? std::nullopt : pid_from_spelling(pid->second.spelling);
            VL_FUZZ_CHECK(info->pid == expected);
        }
    }

    {
        std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    VL_FUZZ_CHECK(same(launcher::read_runtime_json(scratch_file()), info));
    return 0;
}
