// UTF-8 well-formedness, for decoded key and signature texts.
#pragma once

#include <string_view>

namespace velmora::updates {

// True when the bytes are well-formed UTF-8: shortest forms only, no
// surrogate code points, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace velmora::updates
