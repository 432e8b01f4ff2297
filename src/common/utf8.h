// UTF-8 text: validation, lossy conversion of arbitrary bytes, and UTF-16
// conversion. Valid means well-formed: shortest forms only, no surrogate
// code points, nothing above U+10FFFF.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (as browsers and most runtimes do). Valid
// text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

// Whether UTF-16 units are text: every surrogate in a pair.
bool is_valid_utf16(std::u16string_view text);

}  // namespace velmora
