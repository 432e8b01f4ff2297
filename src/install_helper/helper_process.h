// Running the system's package tools as root: a fixed environment,
// standard input from /dev/null (nobody can answer a question), default
// signal handling, whatever the helper was started with.
#pragma once

#include <string>
#include <vector>

namespace velmora::install_helper {

// Runs argv[0] (an absolute path) and waits for it. Returns its exit code
// (128 + the signal for one that was killed), or kExitCannotStart. With
// `output`, its standard output is collected there (the first 64 KiB; the
// rest is read and dropped); otherwise it goes where the helper's goes.
int run_tool(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace velmora::install_helper
