// Trimming by the Unicode White_Space property (which includes CR and LF),
// for texts that come from files and manifests.
#pragma once

#include <string_view>

namespace velmora::updates {

// The text without leading and trailing white space. Bytes that are not
// valid UTF-8 are never taken for white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace velmora::updates
