// The texts the user sees during an update: the prompt that offers a
// release and the notices when an accepted update fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::updates {

inline constexpr std::string_view kPromptTitle = "Update available";
inline constexpr std::string_view kAcceptButton = "Install and restart";
inline constexpr std::string_view kDeclineButton = "Later";
inline constexpr std::string_view kNoticeTitle = "Update";
// Shown in the window once the package is verified, while the server is
// given its time to stop; nothing can be cancelled from then on.
inline constexpr std::string_view kInstallingText = "Installing the update\u2026";
inline constexpr std::string_view kDownloadFailedText =
    "The update could not be downloaded. Nothing was changed. You can try again later.";
inline constexpr std::string_view kInstallFailedText =
    "The update could not be installed. Nothing was changed. Velmora will open again.";

// The release notes shown: at most this many characters and lines; longer
// notes are cut there and end in "…".
inline constexpr std::size_t kNotesCharacterLimit = 4000;
inline constexpr std::size_t kNotesLineLimit = 40;

// "Velmora <new> is available (you have <current>)." and, when the trimmed
// notes are not empty, a blank line and the trimmed notes, capped.
std::string compose_prompt_message(std::string_view new_version, std::string_view current_version,
                                   const std::optional<std::string>& notes);

}  // namespace velmora::updates
