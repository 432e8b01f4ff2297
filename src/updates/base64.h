// Strict decoding of standard base64 (RFC 4648 alphabet with "+" and "/"),
// as used for the update public key and signature texts.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora::updates {

// Padding is required, no whitespace or other characters are skipped, and
// the unused bits of the last group must be zero, so every byte string has
// exactly one accepted encoding.
Result<std::string> decode_base64(std::string_view text);

}  // namespace velmora::updates
