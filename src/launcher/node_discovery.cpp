/*
 * Lists the places a Node.js runtime may live, in a fixed order, and returns the first that passes
 * is_runtime_hit. Environment values come through the optional env callback, so a missing callback
 * acts as if no variable were set. The fixed install folders depend on the host rules.
 */
#include "launcher/node_discovery.h"

#include "launcher/path_list.h"

namespace velmora::launcher {
namespace fs = std::filesystem;

namespace {

std::optional<NativeText> env_value(const DiscoveryInputs& in, std::string_view name) {
    if (!in.env) return std::nullopt;
    return in.env(name);
}

}  // namespace

std::string node_file_name(HostRules rules) { return rules == HostRules::windows ? "node.exe" : "node"; }

std::vector<fs::path> fixed_node_locations(const DiscoveryInputs& in) {
    std::vector<fs::path> list;
    if (in.rules == HostRules::posix) {
        list.emplace_back("/usr/local/bin/node");
        list.emplace_back("/usr/bin/node");
        return list;
    }
    // Under Windows rules each of ProgramFiles and LOCALAPPDATA that is set yields two folders,
    // nodejs and Programs\nodejs; an unset one yields none.
    for (const char* var : {"ProgramFiles", "LOCALAPPDATA"}) {
        auto value = env_value(in, var);
        if (!value) continue;
        fs::path base(*value);
        list.push_back(base / "nodejs" / "node.exe");
        list.push_back(base / "Programs" / "nodejs" / "node.exe");
    }
    return list;
}

std::vector<fs::path> node_candidates(const DiscoveryInputs& in) {
    const std::string file = node_file_name(in.rules);
    std::vector<fs::path> list;
    // VL_NODE comes first, so an explicit choice beats every other candidate; PATH entries come
    // before the fixed folders.
    if (auto value = vl_variable_path(in, "VL_NODE")) list.push_back(*value);
    if (in.program_folder) list.push_back(*in.program_folder / file);
    if (in.resource_folder) list.push_back(*in.resource_folder / "node" / file);
    if (auto path = env_value(in, "PATH")) {
        auto entries = in.rules == HostRules::windows ? split_path_list_windows(*path) : split_path_list_posix(*path);
        // An empty entry joins to the bare relative file name.
        for (const auto& entry : entries) list.push_back(fs::path(entry) / file);
    }
    for (auto& fixed : fixed_node_locations(in)) list.push_back(std::move(fixed));
    return list;
}

std::string node_not_found_message() {
    return std::string("Node.js was not found. Install the LTS version from ") + kNodeDownloadSite +
           ", then open Velmora again.";
}

Result<fs::path> find_node(const DiscoveryInputs& in) {
    // Candidates are tried in list order and the first hit wins; a folder listed twice only costs
    // a second check.
    for (auto& candidate : node_candidates(in))
        if (is_runtime_hit(candidate, in.rules)) return candidate;
    return fail(node_not_found_message());
}

}  // namespace velmora::launcher
