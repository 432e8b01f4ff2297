// The secret each server start shares with the window alone: handed to the
// server as VL_TOKEN, put into the web view as the velmora_token cookie.
#pragma once

#include <string>

#include "common/result.h"

namespace velmora::launcher {

// 64 lower-case hex digits (32 bytes of the system's random generator).
Result<std::string> make_server_token();

}  // namespace velmora::launcher
