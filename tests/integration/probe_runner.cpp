/*
 * Runs page_probe as a child process with the GUI environment and turns its standard output into
 * JSON objects. Tests call run_probe first, then use eval_values and policy_uris to pick eval
 * results and policy lines from what it returns.
 */
#include "probe_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

namespace velmora::testing {

std::vector<nlohmann::json> json_lines(const std::string& output) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Parsed without exceptions: a line that is not valid JSON, or not an object, is skipped,
        // so other output mixed into stdout is ignored.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) lines.push_back(std::move(parsed));
    }
    return lines;
}

std::vector<nlohmann::json> eval_values(const std::vector<nlohmann::json>& lines) {
    std::vector<nlohmann::json> values;
    for (const auto& l : lines)
        if (l.contains("eval")) values.push_back(l.contains("value") ? l["value"] : nlohmann::json{{"error", l.value("error", "")}});
    return values;
}

std::vector<std::string> policy_uris(const std::vector<nlohmann::json>& lines, const std::string& kind) {
    std::vector<std::string> uris;
    for (const auto& l : lines)
        if (l.value("policy", "") == kind) uris.push_back(l.value("uri", ""));
    return uris;
}

std::vector<nlohmann::json> run_probe(const XServer& x, const TempFolder& home, const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {VL_PAGE_PROBE};
    argv.insert(argv.end(), steps.begin(), steps.end());
    Child probe(argv, gui_environment(x, home));
    auto status = probe.wait(std::chrono::seconds(60));
    // A timeout, a signal or a non-zero exit gives an empty list, so the caller's size assertions
    // fail as well.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        ADD_FAILURE() << "page_probe did not end cleanly; output:\n" << probe.output();
        return {};
    }
    return json_lines(probe.output());
}

}  // namespace velmora::testing
