#include "updates/update_prompt.h"

#include "updates/unicode_white_space.h"

namespace velmora::updates {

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
        message += trimmed;
    }
    return message;
}

}  // namespace velmora::updates
