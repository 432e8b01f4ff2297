#include "launcher/server_dir_discovery.h"

#include <algorithm>
#include <vector>

#include "common/path_text.h"

namespace velmora::launcher {
namespace fs = std::filesystem;

namespace {

bool holds_server_js(const fs::path& folder) { return is_hit(folder / "server.js"); }

// The start folder and up to nine ancestors: ten folders at most. A
// candidate that another account could have planted is passed over.
std::optional<fs::path> find_tools_folder_from(fs::path folder, const DiscoveryInputs& in, ServerDirSearch& search) {
    const fs::path below = fs::path("Brellium") / "Tools" / "velmora";
    // "/a/b/" names the same folder as "/a/b"; its parent is "/a".
    if (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();
    for (int i = 0; i < 10; ++i) {
        fs::path candidate = folder / below;
        if (in.only_user_or_system_can_change && holds_server_js(candidate)) {
            // Every step from `folder` down to the candidate, its server.js
            // and what lies above: none may be changeable by another
            // account, or that account chooses what runs.
            auto held = in.only_user_or_system_can_change(folder, below, "server.js");
            if (held) {
                search.held = std::move(*held);
                return candidate;
            }
            // The program folder's walk and the current folder's may meet.
            const bool known = std::any_of(search.skipped.begin(), search.skipped.end(),
                                           [&](const SkippedServerDir& s) { return s.folder == candidate; });
            if (!known) search.skipped.push_back({candidate, held.message()});
        }
        fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) break;
        folder = std::move(parent);
    }
    return std::nullopt;
}

}  // namespace

std::string server_dir_not_found_message() {
    return "Velmora's server.js was not found. For now start this app from inside your project folder, or run it "
           "with --vl-dir <the velmora folder>.";
}

std::string skipped_server_dir_sentence(const fs::path& log_file) {
    return " A folder with server.js was skipped because another account can change it; details: " +
           native_text_for_display(log_file.native()) + ".";
}

Result<fs::path> find_server_dir(const DiscoveryInputs& in) {
    ServerDirSearch search;
    return find_server_dir(in, search);
}

Result<fs::path> find_server_dir(const DiscoveryInputs& in, ServerDirSearch& search) {
    search = {};
    if (auto folder = vl_variable_path(in, "VL_DIR")) {
        if (holds_server_js(*folder)) return *folder;
        return fail("$VL_DIR is set but has no server.js: " + native_text_for_display(folder->native()));
    }

    const NativeText switch_name = native_from_ascii("--vl-dir");
    for (std::size_t i = 0; i < in.args.size(); ++i) {
        if (in.args[i] != switch_name) continue;
        // Only the first occurrence counts; as the last argument it is ignored.
        if (i + 1 < in.args.size()) {
            const NativeText& value = in.args[i + 1];
            fs::path folder(value);
            if (holds_server_js(folder)) return folder;
            return fail("--vl-dir has no server.js: " + native_text_for_display(value));
        }
        break;
    }

    if (in.resource_folder) {
        fs::path folder = *in.resource_folder / "velmora";
        if (holds_server_js(folder)) return folder;
    }

    std::vector<fs::path> starts;
    if (in.program_folder) starts.push_back(*in.program_folder);
    if (in.current_folder) starts.push_back(*in.current_folder);
    for (const auto& start : starts)
        if (auto found = find_tools_folder_from(start, in, search)) return *found;

    return fail(server_dir_not_found_message());
}

}  // namespace velmora::launcher
