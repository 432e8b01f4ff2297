// The browser keys of a web view that a page may take for itself: F5 /
// Ctrl+R reload, Shift+F5 / Ctrl+Shift+R reload without the cache, Ctrl+F
// the find bar, Ctrl+P the print dialog. They act only after the page has
// declined the key (its keydown not default-prevented), so a page that
// handles Ctrl+F keeps it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace velmora::platform {

// Adds the find bar to `overlay` (which holds `view`) and takes the keys on
// `window`. The start page, whose address has the scheme `asset_scheme`, is
// never reloaded: it would lose what it shows.
void enable_page_keys(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay, std::string_view asset_scheme);

// What a key press asks of the page, from its key and modifiers.
enum class PageKey { none, reload, reload_bypassing_cache, find, print };
PageKey page_key_of(guint keyval, GdkModifierType modifiers);

}  // namespace velmora::platform
