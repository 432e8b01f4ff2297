// The web context's cookie store, for the window's session cookies.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "common/result.h"
#include "platform/app.h"

namespace velmora::platform {

// Adds the session cookie (HttpOnly, SameSite=Lax, Path=/), or with
// `remove` deletes the cookie of that name, host and path; `done` runs once,
// on the UI thread, with the store's own confirmation (the add or delete
// call's finish).
void change_session_cookie(WebKitWebContext* context, const SessionCookie& cookie, bool remove,
                           std::function<void(Result<void>)> done);

}  // namespace velmora::platform
