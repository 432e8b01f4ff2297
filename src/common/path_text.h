// Paths to and from UTF-8 text (arguments, environment values, JSON members,
// file names for messages). Paths built from narrow strings would use the
// Windows code page, so every conversion goes through char8_t; on Linux the
// bytes pass unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace velmora {

// Text as the system keeps it, what paths are made of: UTF-16 units on
// Windows (an unpaired surrogate included), bytes elsewhere. Values that
// name files stay in this form until they are paths.
using NativeText = std::filesystem::path::string_type;

// Whether native text is Unicode text: UTF-16 with every surrogate paired on
// Windows, UTF-8 elsewhere.
inline bool is_unicode_native_text(const NativeText& text) {
#ifdef _WIN32
    return is_valid_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
#else
    return is_valid_utf8(text);
#endif
}

// Native text as UTF-8 for messages; never fails: on Windows an unpaired
// surrogate becomes U+FFFD, elsewhere the bytes pass as they are.
inline std::string native_text_for_display(const NativeText& text) {
#ifdef _WIN32
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
#else
    return text;
#endif
}

// Native text from ASCII (switches, variable names compared with it).
inline NativeText native_from_ascii(std::string_view ascii) { return NativeText(ascii.begin(), ascii.end()); }

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path as UTF-8 text; never fails. Where the path is not Unicode text (an
// unpaired surrogate on Windows, which path::u8string would throw on) the
// text is for display only, with U+FFFD: whoever needs the file keeps the
// path itself.
inline std::string path_to_utf8(const std::filesystem::path& path) { return native_text_for_display(path.native()); }

}  // namespace velmora
