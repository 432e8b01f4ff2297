/*
 * Converts between the program's UTF-8 and the UTF-16 that Win32 takes, decoding through
 * MultiByteToWideChar and encoding through the shared utf8_from_utf16.
 */
#include "platform/windows/wide_text_windows.h"

#include <windows.h>

#include <climits>

#include "common/utf8.h"

namespace velmora::platform::windows {

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int size = static_cast<int>(text.size());
    // With no buffer the call only measures, and MB_ERR_INVALID_CHARS makes invalid UTF-8 give 0,
    // so bad input yields nothing.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n) != n) return std::nullopt;
    return out;
}

std::string utf8_from_wide(std::wstring_view text) {
    // On Windows wchar_t is 16 bits, so the view is reused as UTF-16 without copying.
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace velmora::platform::windows
