#include "platform/linux/web_data_gtk.h"

namespace velmora::platform {

WebKitWebContext* new_web_context(const WebData& data) {
    if (data.storage_folder.empty() || data.cache_folder.empty()) {
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        return context;
    }
    const std::string storage = data.storage_folder.string();
    const std::string cache = data.cache_folder.string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The engine keeps cookies in memory unless told where to store them;
    // a login with max-age must survive a restart, as in a browser.
    const std::string cookies = (data.storage_folder / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(manager);
    return context;
}

}  // namespace velmora::platform
