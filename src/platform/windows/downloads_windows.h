// Where the main window's downloads go on Windows, as on Linux: the user's
// Downloads folder, under the name the page suggests made safe, numbered
// ("report (1).csv") so that nothing is overwritten; and what the notice
// then says.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace velmora::platform::windows {

struct ReservedDownload {
    std::filesystem::path file;  // created empty, for the engine to write into
    std::string name;            // its file name, UTF-8 ("report (1).csv")
};

// Creates the first free numbered variant of the suggested name in the
// Downloads folder, exclusively, so that neither an existing file nor a
// download running at the same time is overwritten. The failure is the
// text the user is shown.
Result<ReservedDownload> reserve_download(const std::string& suggested_name);

// The notice texts.
std::string download_saved_text(const ReservedDownload& download);
std::string download_failed_text(const std::string& name, const std::string& reason);

}  // namespace velmora::platform::windows
