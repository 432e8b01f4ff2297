// Shared by the package tests: running commands, building the package with
// scripts/build-deb.sh in one build folder, and asking dpkg about it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vl_packaging {
namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;  // exit code, -1 when it did not end normally
    std::string output;  // standard output and error
};

// Runs a shell command line (the tests' own, fixed texts).
inline CommandResult run(const std::string& command) {
    CommandResult r;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> buf;
        while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.output.append(buf.data(), n);
        const int raw = pclose(p);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return r;
}

inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// One build folder for every package the tests make: a variant differs only
// in cache options, so switching rebuilds the configuration and relinks.
inline fs::path packaging_build_dir() { return fs::path(VL_BINARY_DIR) / "packaging-build"; }

// Builds the package with `cmake_args` and copies it to `destination`
// (a file path). Fails the test when the build fails.
inline void build_package(const std::vector<std::string>& cmake_args, const fs::path& destination) {
    std::string command = "bash " + shell_quoted(std::string(VL_SOURCE_DIR) + "/scripts/build-deb.sh") + " " +
                          shell_quoted(packaging_build_dir().string());
    for (const auto& a : cmake_args) command += " " + shell_quoted(a);
    const auto r = run(command);
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path deb = last_line(r.output);
    ASSERT_TRUE(fs::is_regular_file(deb)) << r.output;
    fs::create_directories(destination.parent_path());
    fs::copy_file(deb, destination, fs::copy_options::overwrite_existing);
}

// The package as the shipped build makes it: the project's version, the
// compiled-in update settings.
inline std::vector<std::string> default_package_args() {
    return {"-UVL_VERSION_TEXT", "-DVL_UPDATER_JSON=", "-DVL_BUNDLE_SERVER_DIR="};
}

// The installed version of the velmora package, empty when not installed.
inline std::string installed_version() {
    const auto r = run("dpkg-query -W -f='${Status} ${Version}' velmora");
    const std::string prefix = "install ok installed ";
    if (r.status != 0 || r.output.rfind(prefix, 0) != 0) return {};
    return r.output.substr(prefix.size());
}

// apt-get waits for a lock that another package manager run holds.
inline CommandResult apt_get(const std::string& arguments) {
    return run("DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y " + arguments);
}

}  // namespace vl_packaging
