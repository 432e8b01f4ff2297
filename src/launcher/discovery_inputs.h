// What the runtime and server-folder searches read from the outside world,
// gathered in one value so the searches are pure functions of it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/path_text.h"
#include "common/result.h"
#include "platform/file_owner.h"

namespace velmora::launcher {

// The platform conventions a search follows. Both sets are compiled
// everywhere; the program uses the one of the platform it runs on.
enum class HostRules { windows, posix };

#ifdef _WIN32
inline constexpr HostRules kHostRules = HostRules::windows;
#else
inline constexpr HostRules kHostRules = HostRules::posix;
#endif

struct DiscoveryInputs {
    HostRules rules = kHostRules;
    // Raw value of an environment variable as the system keeps it; nullopt
    // when unset. Kept unconverted: PATH, ProgramFiles and LOCALAPPDATA
    // entries reach the file system as they are.
    std::function<std::optional<NativeText>(std::string_view name)> env;
    // The command line as the system keeps it, the program's own path first
    // (the --vl-dir value reaches the file system as it is).
    std::vector<NativeText> args;
    // Each one absent when the system cannot report it.
    std::optional<std::filesystem::path> program_folder;
    std::optional<std::filesystem::path> resource_folder;
    std::optional<std::filesystem::path> current_folder;
    // Whether a candidate reached by the upward search for
    // Brellium/Tools/velmora may be used: only what no other account can
    // change (another account can plant that path above the user's folders,
    // at the root of a drive). Called with the ancestor, the folder below it
    // and the file that runs; a success holds the folder until the server
    // has started, a failure says why it was passed over (see
    // platform::hold_if_only_user_or_system_can_change). Unset: nothing that
    // search finds is used.
    std::function<Result<platform::HeldFolder>(const std::filesystem::path& start, const std::filesystem::path& below,
                                               const std::filesystem::path& file)>
        only_user_or_system_can_change;
};

// The inputs of this process (environment, arguments, folders).
DiscoveryInputs process_discovery_inputs();

// A VL_ variable (VL_DIR, VL_NODE) as a path. It is read as Unicode text:
// a value that is not (invalid UTF-8, an unpaired UTF-16 surrogate) counts
// as unset rather than as some other path.
std::optional<std::filesystem::path> vl_variable_path(const DiscoveryInputs& in, std::string_view name);

// A regular file after following links; anything unreadable is no hit.
bool is_hit(const std::filesystem::path& candidate);

// A hit for the runtime search: under POSIX rules the file must also be
// executable by this process.
bool is_runtime_hit(const std::filesystem::path& candidate, HostRules rules);

}  // namespace velmora::launcher
