// Downloads of a web context: saved in the user's downloads folder (XDG
// DOWNLOAD, the home folder when there is none) under a name that
// overwrites nothing, with a notice in the window that asked for it. The
// page stays where it is.
#pragma once

#include <webkit2/webkit2.h>

namespace velmora::platform {

// Handles every download of `context`. The notice shown is the one stored
// on the download's web view as object data "vl-notice" (none: no notice).
void handle_downloads(WebKitWebContext* context);

}  // namespace velmora::platform
