/*
 * Splices a url, or the failure text and log, into one of the start page's JavaScript calls,
 * passing each string through json_string_literal first.
 */
#include "launcher/start_page_script.h"

#include "common/json_string.h"

namespace velmora::launcher {

std::string location_replace_script(std::string_view url) {
    return "window.location.replace(" + json_string_literal(url) + ");";
}

std::string location_assign_script(std::string_view url) {
    return "window.location.assign(" + json_string_literal(url) + ");";
}

std::string fail_script(std::string_view message, std::string_view log) {
    // An empty log leaves out the second argument entirely.
    if (log.empty()) return "window.vlFail(" + json_string_literal(message) + ");";
    return "window.vlFail(" + json_string_literal(message) + ", " + json_string_literal(log) + ");";
}

}  // namespace velmora::launcher
