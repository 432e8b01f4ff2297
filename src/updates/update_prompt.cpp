#include "updates/update_prompt.h"

#include "updates/unicode_white_space.h"

namespace velmora::updates {
namespace {

// The notes come from the unsigned manifest: whatever they hold, the prompt
// keeps a size a dialog can show. Characters are counted as code points (an
// ill-formed byte counts as one); a line ends at LF, CR or CR LF.
std::string capped_notes(std::string_view notes) {
    std::size_t characters = 0;
    std::size_t lines = 1;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(notes[i]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte belongs to the character before it
        const bool line_break = byte == '\n' || (byte == '\r' && (i + 1 == notes.size() || notes[i + 1] != '\n'));
        if ((line_break && lines == kNotesLineLimit) || characters == kNotesCharacterLimit) {
            // A CR LF break goes whole.
            const std::size_t end = line_break && byte == '\n' && i > 0 && notes[i - 1] == '\r' ? i - 1 : i;
            return std::string(notes.substr(0, end)) + "\xE2\x80\xA6";  // "…"
        }
        if (line_break) ++lines;
        ++characters;
    }
    return std::string(notes);
}

}  // namespace

std::string compose_prompt_message(std::string_view new_version, std::string_view current_version,
                                   const std::optional<std::string>& notes) {
    std::string message = "Velmora ";
    message += new_version;
    message += " is available (you have ";
    message += current_version;
    message += ").";
    const std::string_view trimmed = notes ? trim_unicode_white_space(*notes) : std::string_view{};
    if (!trimmed.empty()) {
        message += "\n\n";
        message += capped_notes(trimmed);
    }
    return message;
}

}  // namespace velmora::updates
