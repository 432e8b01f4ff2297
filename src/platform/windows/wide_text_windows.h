// UTF-8 <-> UTF-16 for the Windows backend: every Win32 call takes UTF-16,
// the rest of the program speaks UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform::windows {

// UTF-8 to UTF-16; nothing when the text is not valid UTF-8.
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace velmora::platform::windows
