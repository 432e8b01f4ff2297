// The web context of the program's windows: a data manager of our own, so
// cookies, storage and cache live in the folders the launcher names
// (after the application identifier) rather than in the engine's default
// places named after the executable, and cookies outlast the run.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/app.h"

namespace velmora::platform {

// A new web context keeping its data as `data` says (in memory only when
// its folders are empty). Cookies are kept in storage_folder/cookies.sqlite.
WebKitWebContext* new_web_context(const WebData& data);

}  // namespace velmora::platform
