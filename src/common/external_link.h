// Which new-window requests of a page may leave the app for the user's
// default browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The address to hand to the default browser for a page's request to open a
// new window (a target="_blank" link, window.open), or nothing when nothing
// may open. Only a request the user started (a click, a key) to an http or
// https address of another machine qualifies; the address is parsed and
// given back in its normalised form. Everything else opens nothing: windows
// a script opens by itself, other schemes, addresses with credentials, and
// the loopback machine (the app's own server and the embedded pages).
std::optional<std::string> browser_url_for_new_window(std::string_view requested_url, bool user_gesture);

}  // namespace velmora
