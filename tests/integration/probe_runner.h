// Runs tests/integration/page_probe and reads the JSON lines it prints.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui_session.h"

namespace velmora::testing {

// Parses every line of `output` that is a JSON object.
std::vector<nlohmann::json> json_lines(const std::string& output);

// The value printed for "eval=<expr>" steps, in order.
std::vector<nlohmann::json> eval_values(const std::vector<nlohmann::json>& lines);

// The URIs the window was asked to navigate to ("navigation") or to open in
// a new window ("new-window").
std::vector<std::string> policy_uris(const std::vector<nlohmann::json>& lines, const std::string& kind);

// Runs the probe with `steps` to its end; the printed lines, or an empty
// list with a test failure when it did not end cleanly within a minute.
std::vector<nlohmann::json> run_probe(const XServer& x, const TempFolder& home, const std::vector<std::string>& steps);

}  // namespace velmora::testing
