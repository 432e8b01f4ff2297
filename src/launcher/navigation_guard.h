// Which addresses the main window may navigate to: the embedded-asset
// origin, the running local server, and the blank page. Frames may also
// hold the document a page writes into them itself (<iframe srcdoc>).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "common/url.h"
#include "platform/app.h"

namespace velmora::launcher {

// Port of the running local server on 127.0.0.1; 0 until it has answered.
extern std::atomic<std::uint16_t> SERVER_PORT;

// Pure decision over a parsed URL, the current server port and the form in
// which this backend serves the embedded assets.
bool allow_navigation(const Url& url, std::uint16_t server_port,
                      platform::AssetOriginForm asset_form = platform::kAssetOriginForm);

// What the window's guard calls with the address the web view reports:
// unparsable addresses are refused; the port is read atomically.
bool allow_navigation_to(std::string_view reported_url);

// What a frame may load: what the window may, and about:srcdoc, the
// document of an <iframe srcdoc>, which the page wrote itself and which
// loads nothing from anywhere. Exactly that address, as for about:blank.
bool allow_frame_navigation(const Url& url, std::uint16_t server_port,
                            platform::AssetOriginForm asset_form = platform::kAssetOriginForm);
bool allow_frame_navigation_to(std::string_view reported_url);

// A page of the running local server: http on 127.0.0.1 at exactly that
// port (never 0), without a user name or password.
bool is_server_page(const Url& url, std::uint16_t server_port);

// Whether a page's request for a new window (target="_blank", window.open)
// to `requested_url` loads in the main window itself: exactly when it is a
// page of the running server. The window's guard still judges it.
bool opens_in_window(std::string_view requested_url);

}  // namespace velmora::launcher
