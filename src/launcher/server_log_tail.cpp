#include "launcher/server_log_tail.h"

#include <fstream>
#include <system_error>

namespace velmora::launcher {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A whole line is kept when the cut falls at most this far before its end.
constexpr std::size_t kLineSnap = 200;

}  // namespace

std::string last_lines(std::string_view text, std::size_t max_lines, std::size_t max_bytes) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    if (lines.empty() || max_lines == 0) return {};

    std::size_t start = lines.size();
    for (std::size_t found = 0; start > 0;) {
        if (lines[start - 1] == '\n' && ++found == max_lines) break;
        --start;
    }
    if (lines.size() - start > max_bytes) {
        start = lines.size() - max_bytes;
        // Start at the next line when one begins soon; else at a character.
        const auto next_line = lines.find('\n', start);
        if (next_line != std::string::npos && next_line + 1 < lines.size() && next_line - start < kLineSnap)
            start = next_line + 1;
        while (start < lines.size() && is_continuation(lines[start])) ++start;
    }
    return lines.substr(start);
}

std::uint64_t log_size_now(const std::filesystem::path& log) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(log, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string log_tail_since(const std::filesystem::path& log, std::uint64_t offset) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto end = static_cast<std::uint64_t>(std::streamoff(in.tellg()));
    if (end < offset) offset = 0;
    // Twenty lines of at most 4 KB lie within the last 4 KB and the 20 line
    // breaks before them: reading a little more than that is enough.
    const std::uint64_t window = kLogTailBytes + kLineSnap + 2 * kLogTailLines + 2;
    const std::uint64_t from = end - offset > window ? end - window : offset;
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(static_cast<std::size_t>(end - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return last_lines(text);
}

}  // namespace velmora::launcher
