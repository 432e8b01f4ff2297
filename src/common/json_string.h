// JSON string literals: the form in which a URL or a message is put into a
// script run in the window.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The text in double quotes: '"' and '\' escaped; \b \f \n \r \t; other
// bytes below 0x20 as \u00xx (lower-case hex); everything else, non-ASCII
// included, copied unchanged. The result is always valid UTF-8: ill-formed
// sequences of the text become U+FFFD first.
std::string json_string_literal(std::string_view text);

}  // namespace velmora
