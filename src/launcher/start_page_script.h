// The two scripts the launcher runs in the start page: go to the server, or
// show why it could not start.
#pragma once

#include <string>
#include <string_view>

namespace velmora::launcher {

// "window.location.replace(<url>);"
std::string location_replace_script(std::string_view url);

// "window.location.assign(<url>);": a link opened in the running app, so
// that Back returns to the page it replaced.
std::string location_assign_script(std::string_view url);

// "window.vlFail(<message>);", or with what the server wrote during this
// start (its last lines) "window.vlFail(<message>, <log>);".
std::string fail_script(std::string_view message, std::string_view log = {});

}  // namespace velmora::launcher
