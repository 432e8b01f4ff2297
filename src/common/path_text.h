// Paths to and from UTF-8 text (arguments, environment values, JSON members,
// file names for messages). Paths built from narrow strings would use the
// Windows code page, so every conversion goes through char8_t; on Linux the
// bytes pass unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace velmora
