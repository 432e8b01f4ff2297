// JSON string literals for the one-line scripts the launcher runs in the
// window, and those scripts themselves.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The text in double quotes: '"' and '\' escaped; \b \f \n \r \t; other
// bytes below 0x20 as \u00xx (lower-case hex); everything else, non-ASCII
// included, copied unchanged. The result is always valid UTF-8: ill-formed
// sequences of the text become U+FFFD first.
std::string json_string_literal(std::string_view text);

// "window.location.replace(<url>);"
std::string location_replace_script(std::string_view url);

// "window.vlFail(<message>);"
std::string fail_script(std::string_view message);

}  // namespace velmora
