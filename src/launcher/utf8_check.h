// Strict UTF-8 validation (no overlongs, no surrogates, nothing above
// U+10FFFF): what counts as "Unicode text" for environment values and files.
#pragma once

#include <string_view>

namespace velmora::launcher {

bool is_valid_utf8(std::string_view text);

}  // namespace velmora::launcher
