// Permission requests of a web view (notifications, location, camera,
// microphone, ...): pages the window's policy names an origin for are asked
// about in a dialog, and the answer is remembered per origin and kind for
// the run; every other request is refused without a prompt.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace velmora::platform {

using PermissionPromptOrigin = std::function<std::optional<std::string>(const std::string& page_url)>;

void handle_permission_requests(WebKitWebView* view, GtkWindow* parent, PermissionPromptOrigin prompt_origin);

}  // namespace velmora::platform
