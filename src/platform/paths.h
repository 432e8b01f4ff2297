// The path service and the process facts the launcher reads: where the
// program lives, its per-user data folder, the temporary folder, the
// current folder and the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/path_text.h"
#include "common/result.h"

namespace velmora::platform {

// Remembers the process's arguments; called first thing in main.
void set_command_line(int argc, char** argv);
// The arguments as the program received them, program path first, as
// UTF-8 (on Windows an unpaired surrogate becomes U+FFFD).
const std::vector<std::string>& command_line();

// The same arguments unconverted (common/path_text.h), for those that name
// files.
const std::vector<NativeText>& native_command_line();

// Any thread. Leaves the argument at `index` of command_line() out of every
// restart of this run (the program's own after an update, and the one the
// installer makes): a link acted on once must not be acted on again. The
// command line itself stays as it is.
void omit_from_restart(std::size_t index);
// The arguments a restart passes on: command_line() (or its unconverted
// form) without the omitted ones, program path first.
std::vector<std::string> restart_arguments();
std::vector<NativeText> native_restart_arguments();
// True once an argument has been omitted.
bool restart_arguments_differ();

// The path the program was started from; after its file was replaced (an
// update), still that path, where the new file now is.
Result<std::filesystem::path> executable_path();
Result<std::filesystem::path> program_folder();
// Folder of bundled resources: <prefix>/lib/velmora when installed as
// <prefix>/bin/velmora on Linux, else the program folder.
Result<std::filesystem::path> resource_folder();
// The per-user local data folder joined with the application identifier.
Result<std::filesystem::path> local_data_folder(std::string_view identifier);
// The per-user cache folder joined with the application identifier: for
// data that may be thrown away (the web view's HTTP cache).
Result<std::filesystem::path> local_cache_folder(std::string_view identifier);
Result<std::filesystem::path> current_folder();
std::filesystem::path temp_folder();

// The raw value of an environment variable; nullopt when it is unset. On
// Windows as UTF-8, an unpaired surrogate becoming U+FFFD.
std::optional<std::string> env_var(std::string_view name);
// The value unconverted, for values that name files.
std::optional<NativeText> env_native(std::string_view name);

}  // namespace velmora::platform
