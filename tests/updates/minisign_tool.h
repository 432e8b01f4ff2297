// Drives the real minisign program to make keys and signatures at test time.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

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

    static bool available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

    MinisignKeyPair generate(const std::string& name) const {
        MinisignKeyPair pair{folder_ / (name + ".pub"), folder_ / (name + ".key")};
        run("minisign -G -f -W -p " + quote(pair.public_key_file.string()) + " -s " +
            quote(pair.secret_key_file.string()));
        return pair;
    }

    // Signs `file` and returns the text of the signature file. An empty
    // trusted comment lets minisign write its default (timestamp and file name).
    std::string sign(const MinisignKeyPair& key, const fs::path& file, const std::string& trusted_comment,
                     bool legacy = false) const {
        const fs::path signature = folder_ / (file.filename().string() + "." + std::to_string(counter_++) + ".minisig");
        std::string command = "minisign -S";
        if (legacy) command += " -l";
        command += " -s " + quote(key.secret_key_file.string()) + " -m " + quote(file.string()) + " -x " +
                   quote(signature.string());
        if (!trusted_comment.empty()) command += " -t " + quote(trusted_comment);
        run(command);
        return read_file(signature);
    }

    // What `minisign -V` thinks, as a cross-check of our own verdicts.
    static bool verifies(const fs::path& public_key_file, const fs::path& file, const fs::path& signature_file) {
        return std::system(("minisign -Vq -p " + quote(public_key_file.string()) + " -m " + quote(file.string()) +
                            " -x " + quote(signature_file.string()) + " >/dev/null 2>&1")
                               .c_str()) == 0;
    }

    static std::string quote(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'') out += "'\\''";
            else out += c;
        }
        return out + "'";
    }

private:
    static void run(const std::string& command) {
        if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("command failed: " + command);
    }

    fs::path folder_;
    mutable int counter_ = 0;
};

}  // namespace velmora::updates::test
