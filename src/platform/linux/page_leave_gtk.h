// Whether a web view's page may go: WebKit's try-close runs the page's
// beforeunload handler, which may put the engine's own leave/stay question
// to the user; "close" follows when the page lets go.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace velmora::platform {

// Once per view, when it is made.
void watch_page_leave(WebKitWebView* view);

// Asks the page (see AppHandle::ask_page_to_leave): `then` runs from the
// loop once the page lets go or gives no answer within kPageAnswerLimitMs;
// never after "Stay". A new ask after a question was put replaces the asks
// that question answered.
void ask_page_to_leave(WebKitWebView* view, std::function<void()> then);

}  // namespace velmora::platform
