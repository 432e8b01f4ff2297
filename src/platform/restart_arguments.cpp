// The arguments a restart passes on (paths.h): the command line without the
// ones the program has asked to leave out.
#include <mutex>
#include <set>

#include "platform/paths.h"

namespace velmora::platform {
namespace {

std::mutex g_mutex;
std::set<std::size_t>& omitted() {
    static std::set<std::size_t> indexes;
    return indexes;
}

template <typename Text>
std::vector<Text> without_omitted(const std::vector<Text>& args) {
    std::lock_guard lock(g_mutex);
    std::vector<Text> kept;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (i == 0 || !omitted().count(i)) kept.push_back(args[i]);
    return kept;
}

}  // namespace

void omit_from_restart(std::size_t index) {
    if (index == 0) return;  // the program path always stays
    std::lock_guard lock(g_mutex);
    omitted().insert(index);
}

std::vector<std::string> restart_arguments() { return without_omitted(command_line()); }

std::vector<NativeText> native_restart_arguments() { return without_omitted(native_command_line()); }

bool restart_arguments_differ() {
    std::lock_guard lock(g_mutex);
    return !omitted().empty();
}

}  // namespace velmora::platform
