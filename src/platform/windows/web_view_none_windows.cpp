// No web-view engine yet: windows are built without a page.
#include "platform/windows/web_view_windows.h"

namespace velmora::platform::windows {

std::unique_ptr<WebView> create_web_view(HWND, WebViewEvents) { return nullptr; }

}  // namespace velmora::platform::windows
