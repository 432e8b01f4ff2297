// Which pages may ask the user for a permission (notifications, location,
// camera, microphone...): only the app's own server. Every other page is
// refused without a prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/url.h"

namespace velmora::launcher {

// The origin to name in the prompt (and to remember the answer under) when
// the page at `url` may ask, that is when it is http://127.0.0.1 on the
// server's port; nullopt otherwise (also while no server port is known).
std::optional<std::string> permission_prompt_origin(const Url& url, std::uint16_t server_port);

// The same for the address the web view reports, with the current
// SERVER_PORT; unparsable addresses may not ask.
std::optional<std::string> permission_prompt_origin_of(std::string_view page_url);

}  // namespace velmora::launcher
