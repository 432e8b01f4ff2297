// File names for downloads: a name a page suggests made safe to use as one
// file in the downloads folder, and the numbered variants that keep an
// existing file from being overwritten.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The suggested name reduced to one plain file name: only its last path
// component (ill-formed UTF-8 as U+FFFD); control characters, line and
// paragraph separators, invisible format characters (bidirectional controls
// among them) and the characters Windows forbids replaced by "_"; leading
// spaces and dots removed (no hidden files, no "." or ".."), trailing ones
// too; a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any
// extension) given a leading "_". "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The n-th candidate for `name`: the name itself for 0, otherwise " (n)"
// inserted before the extension: "report.csv" -> "report (1).csv",
// "README" -> "README (2)".
std::string numbered_download_name(std::string_view name, unsigned n);

}  // namespace velmora
