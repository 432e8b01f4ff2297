/*
 * Serves the one embedded page and the window icon straight from linked byte arrays: find_asset
 * maps the key "/index.html" to its bytes and content type, and every other key to nullopt.
 */
#include <cstddef>

#include "config/app_config.h"

extern const unsigned char vl_asset_index_html[];
extern const std::size_t vl_asset_index_html_size;
extern const unsigned char vl_icon_256_png[];
extern const std::size_t vl_icon_256_png_size;

namespace velmora::config {

std::optional<EmbeddedAsset> find_asset(std::string_view key) {
    if (key == "/index.html") return EmbeddedAsset{vl_asset_index_html, vl_asset_index_html_size, "text/html"};
    return std::nullopt;
}

std::vector<std::string_view> asset_keys() { return {"/index.html"}; }

std::string_view window_icon_png() {
    return {reinterpret_cast<const char*>(vl_icon_256_png), vl_icon_256_png_size};
}

}  // namespace velmora::config
