// Text <-> path conversions for values that arrive as UTF-8 (or raw bytes
// on POSIX): environment values, arguments, runtime.json members.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::launcher {

inline std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

inline std::string text_from_path(const std::filesystem::path& path) {
#ifdef _WIN32
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
#else
    return path.string();
#endif
}

}  // namespace velmora::launcher
