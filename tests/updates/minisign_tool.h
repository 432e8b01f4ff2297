// Drives the real minisign program to make keys and signatures at test time:
// the host's, under Wine too (support/host_shell.h).
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/host_shell.h"
#include "test_files.h"

namespace velmora::updates::test {

struct MinisignKeyPair {
    fs::path public_key_file;
    fs::path secret_key_file;
    std::string public_key_text() const { return read_file(public_key_file); }
};

class MinisignTool {
public:
    explicit MinisignTool(const fs::path& folder) : folder_(folder) {}

    static bool available() { return testing_support::host_tool_available("minisign -v"); }

    MinisignKeyPair generate(const std::string& name) const {
        MinisignKeyPair pair{folder_ / (name + ".pub"), folder_ / (name + ".key")};
        run("minisign -G -f -W -p " + quote(host(pair.public_key_file)) + " -s " + quote(host(pair.secret_key_file)));
        return pair;
    }

    // Signs `file` and returns the text of the signature file. An empty
    // trusted comment lets minisign write its default (timestamp and file name).
    std::string sign(const MinisignKeyPair& key, const fs::path& file, const std::string& trusted_comment,
                     bool legacy = false) const {
        const fs::path signature = folder_ / (file.filename().string() + "." + std::to_string(counter_++) + ".minisig");
        std::string command = "minisign -S";
        if (legacy) command += " -l";
        command += " -s " + quote(host(key.secret_key_file)) + " -m " + quote(host(file)) + " -x " +
                   quote(host(signature));
        if (!trusted_comment.empty()) command += " -t " + quote(trusted_comment);
        run(command);
        return read_file(signature);
    }

    // What `minisign -V` thinks, as a cross-check of our own verdicts.
    static bool verifies(const fs::path& public_key_file, const fs::path& file, const fs::path& signature_file) {
        return testing_support::host_shell("minisign -Vq -p " + quote(host(public_key_file)) + " -m " +
                                           quote(host(file)) + " -x " + quote(host(signature_file)) +
                                           " >/dev/null 2>&1") == 0;
    }

    static std::string quote(const std::string& text) { return testing_support::host_quoted(text); }
    static std::string host(const fs::path& path) { return testing_support::host_path(path); }

private:
    static void run(const std::string& command) {
        if (testing_support::host_shell(command + " </dev/null >/dev/null 2>&1") != 0)
            throw std::runtime_error("command failed: " + command);
    }

    fs::path folder_;
    mutable int counter_ = 0;
};

}  // namespace velmora::updates::test
