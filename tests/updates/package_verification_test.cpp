// Signatures and keys come from the real minisign program, made fresh for
// each run, so the verifier is checked against the format as the tool
// writes it rather than against our own idea of it.
#include "updates/package_verification.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "minisign_tool.h"
#include "updates/minisign.h"

namespace velmora::updates {
namespace {

using test::encode_base64;

// Holds everything the tests share: one package, two public keys and five signature files. All of
// them are made once per suite by the minisign program. scratch owns the folder the files were
// written to.
struct Material {
    std::unique_ptr<test::ScratchFolder> scratch;
    std::string package;
    std::string key_text;        // our key
    std::string other_key_text;  // a key nobody configured
    std::string prehashed;       // trusted comment names version 1.2.3
    std::string legacy;          // the same, legacy format
    std::string no_version;      // minisign's default trusted comment
    std::string by_other_key;
    std::string padded_comment;  // trusted comment with spaces and tabs at both ends
};

// Only SetUpTestSuite sets this, and only when minisign runs on this host. While it stays null,
// SetUp skips every test, so no test body reaches the dereference.
Material* material = nullptr;

class PackageVerification : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning without creating Material leaves the pointer null, which turns each test into
        // a skip instead of a failure.
        if (!test::MinisignTool::available()) return;
        material = new Material;
        material->scratch = std::make_unique<test::ScratchFolder>();
        const auto& dir = material->scratch->path();
        test::MinisignTool tool(dir);
        const auto key = tool.generate("ours");
        const auto other = tool.generate("other");
        std::string package = "MZ";
        // After the two-byte prefix come 200000 bytes from (i * 7919) >> 3 cast to char, so the
        // package is 200002 bytes of varied values. The middle byte flipped by the tamper cases
        // lies well inside it.
        for (int i = 0; i < 200000; ++i) package += static_cast<char>((i * 7919) >> 3);
        material->package = package;
        test::write_file(dir / "package.exe", package);
        material->key_text = key.public_key_text();
        material->other_key_text = other.public_key_text();
        // Tabs separate the fields of the trusted comment, and its version field names 1.2.3, the
        // version most tests offer.
        const std::string comment = "timestamp:1700000000\tfile:package.exe\tversion:1.2.3";
        // MinisignTool numbers each signature file, so these five results never overwrite one
        // another. All but by_other_key are signed with our key.
        material->prehashed = tool.sign(key, dir / "package.exe", comment);
        material->legacy = tool.sign(key, dir / "package.exe", comment, true);
        material->no_version = tool.sign(key, dir / "package.exe", "");
        material->by_other_key = tool.sign(other, dir / "package.exe", comment);
        // The spaces and tabs around the version field check that the parser keeps the comment
        // byte for byte.
        material->padded_comment = tool.sign(key, dir / "package.exe", " \tversion:1.2.3 \t");
    }
    static void TearDownTestSuite() {
        delete material;
        material = nullptr;
    }
    void SetUp() override {
        if (!material) GTEST_SKIP() << "the minisign program is not available";
    }
};

// Replaces the n-th line (0-based) of a text.
std::string replace_line(const std::string& text, int n, const std::function<std::string(std::string)>& change) {
    // Splits on '\n' only, so a '\r' stays part of its line. The loop still runs when start equals
    // text.size(), so a trailing newline yields a final empty line and is kept. For "a\nb\n" with
    // n = 1, the parts are "a", change("b") and "", joined as "a\n" + change("b") + "\n". An n
    // past the last line changes nothing.
    std::string out;
    std::size_t start = 0;
    for (int i = 0; start <= text.size(); ++i) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += i == n ? change(line) : line;
        if (end == std::string::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Changes one base64 character so the text stays valid but one decoded
// byte differs.
std::string flip_base64_char(std::string line, std::size_t at) {
    // Swapping between two base64 letters keeps the line decodable, so the rejection comes from a
    // signature check, not from decoding.
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
}

TEST_F(PackageVerification, AcceptsSignaturesMadeByMinisign) {
    const auto& m = *material;
    // Both the prehashed and the legacy signature must pass with the version required, so both
    // minisign modes are covered.
    for (const auto* sig : {&m.prehashed, &m.legacy}) {
        const auto result = verify_package(m.package, encode_base64(m.key_text), encode_base64(*sig), "1.2.3", true);
        EXPECT_TRUE(result.ok()) << result.message();
    }
    const auto parsed_prehashed = parse_minisign_signature(m.prehashed);
    const auto parsed_legacy = parse_minisign_signature(m.legacy);
    // Asserted before the -> accesses below, which need a successful parse.
    ASSERT_TRUE(parsed_prehashed.ok() && parsed_legacy.ok());
    EXPECT_TRUE(parsed_prehashed->prehashed);
    EXPECT_FALSE(parsed_legacy->prehashed);
}

TEST_F(PackageVerification, KeepsTheTrustedCommentExactlyAsSigned) {
    const auto& m = *material;
    const auto parsed = parse_minisign_signature(m.padded_comment);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(parsed->trusted_comment, " \tversion:1.2.3 \t");
    // The global signature holds only over the untrimmed text; the field
    // "version:1.2.3 " does not name 1.2.3.
    EXPECT_TRUE(verify_package(m.package, encode_base64(m.key_text), encode_base64(m.padded_comment), "1.2.3 ", true).ok());
    EXPECT_FALSE(verify_package(m.package, encode_base64(m.key_text), encode_base64(m.padded_comment), "1.2.3", true).ok());
}

// Each case changes the raw texts (package, key file, signature file,
// offered version, rule) and, for base64-level faults, the encoded texts.
struct Inputs {
    std::string package, key, signature, version;
    bool require = false;
};
struct Tamper {
    const char* name;
    const char* expected_reason;  // part of the failure text
    std::function<void(Inputs&)> raw;
    std::function<void(std::string& key_b64, std::string& signature_b64)> encoded;
};

TEST_F(PackageVerification, RejectsEveryTamperingAndMismatch) {
    const auto& m = *material;
    // line builds a mutator that rewrites line n of a text, and key_line and sig_line aim it at
    // the raw key or signature. There, index 1 holds the base64 key or signature, index 2 the
    // trusted comment, and index 3 the global signature.
    auto line = [](int n, std::function<std::string(std::string)> change) {
        return [n, change](std::string& text) { text = replace_line(text, n, change); };
    };
    auto key_line = [&](int n, std::function<std::string(std::string)> change) {
        return [f = line(n, change)](Inputs& in) { f(in.key); };
    };
    auto sig_line = [&](int n, std::function<std::string(std::string)> change) {
        return [f = line(n, change)](Inputs& in) { f(in.signature); };
    };
    // Replacing the first two base64 characters with RX must fail as an unsupported algorithm. RW
    // on a prehashed signature must instead fail against the package. signature_three_lines cuts
    // at the newline before the last line, starting its search at size() - 2 to pass over the
    // final newline. The UTF-8 cases put invalid bytes into the raw text before encoding.
    const std::vector<Tamper> cases = {
        {"key_not_base64", "public key is not valid base64", {}, [](auto& k, auto&) { k.pop_back(); }},
        {"key_missing_padding", "public key is not valid base64", {}, [](auto& k, auto&) { k = "Zm9vYg"; }},
        {"signature_not_base64", "signature is not valid base64", {}, [](auto&, auto& s) { s[0] = '*'; }},
        {"signature_with_line_break", "signature is not valid base64", {}, [](auto&, auto& s) { s.insert(8, "\n"); }},
        {"key_not_utf8", "UTF-8", [](Inputs& in) { in.key = "untrusted comment: \xff\n" + in.key.substr(in.key.find('\n') + 1); }, {}},
        {"signature_not_utf8", "UTF-8", [](Inputs& in) { in.signature = "\xc0\xaf" + in.signature; }, {}},
        {"key_without_comment_line", "public key", [](Inputs& in) { in.key = in.key.substr(in.key.find('\n') + 1); }, {}},
        {"key_line_not_base64", "public key", key_line(1, [](std::string l) { return l + "!"; }), {}},
        {"key_truncated", "public key: wrong length", key_line(1, [](std::string l) { return l.substr(0, 52); }), {}},
        {"key_of_other_algorithm", "public key: unsupported algorithm", key_line(1, [](std::string l) { return "RX" + l.substr(2); }), {}},
        {"signature_three_lines", "signature: expected four lines",
         [](Inputs& in) { in.signature = in.signature.substr(0, in.signature.rfind('\n', in.signature.size() - 2)); }, {}},
        {"signature_without_trusted_comment_prefix", "trusted comment", sig_line(2, [](std::string l) { return l.substr(8); }), {}},
        {"signature_of_other_algorithm", "signature: unsupported algorithm", sig_line(1, [](std::string l) { return "RX" + l.substr(2); }), {}},
        {"other_key", "not with the configured key", [&m](Inputs& in) { in.signature = m.by_other_key; }, {}},
        {"other_public_key_configured", "not with the configured key", [&m](Inputs& in) { in.key = m.other_key_text; }, {}},
        {"flipped_package_byte", "does not match the package", [](Inputs& in) { in.package[in.package.size() / 2] ^= 0x01; }, {}},
        {"flipped_package_byte_legacy", "does not match the package",
         [&m](Inputs& in) { in.package[in.package.size() / 2] ^= 0x01; in.signature = m.legacy; }, {}},
        {"extra_package_byte", "does not match the package", [](Inputs& in) { in.package += '\0'; }, {}},
        {"flipped_signature_byte", "does not match the package", sig_line(1, [](std::string l) { return flip_base64_char(l, 40); }), {}},
        {"prehashed_marked_legacy", "does not match the package", sig_line(1, [](std::string l) { return "RW" + l.substr(2); }), {}},
        {"trusted_comment_changed", "global signature",
         [&](Inputs& in) {
             // The offered version moves to 1.2.4 as well, so the version check would pass. Only
             // the broken global signature is left to reject the edited comment.
             sig_line(2, [](std::string l) { return l.replace(l.find("1.2.3"), 5, "1.2.4"); })(in);
             in.version = "1.2.4";
         }, {}},
        {"trusted_comment_trailing_space", "global signature", sig_line(2, [](std::string l) { return l + " "; }), {}},
        {"flipped_global_signature_byte", "global signature", sig_line(3, [](std::string l) { return flip_base64_char(l, 10); }), {}},
        {"signed_for_other_version", "signed for version", [](Inputs& in) { in.version = "1.2.4"; }, {}},
        {"signed_without_build_metadata", "signed for version", [](Inputs& in) { in.version = "1.2.3+build"; }, {}},
        {"no_version_but_required", "names no version", [&m](Inputs& in) { in.signature = m.no_version; in.require = true; }, {}},
    };
    for (const auto& c : cases) {
        // Each case starts from the accepted baseline: our key, the prehashed signature, version
        // 1.2.3 and no version requirement. Any rejection therefore comes from that case's change
        // alone.
        Inputs in{m.package, m.key_text, m.prehashed, "1.2.3", false};
        if (c.raw) c.raw(in);
        std::string key = encode_base64(in.key), signature = encode_base64(in.signature);
        // Encoded changes run after encoding, for faults that exist only in the base64 text, such
        // as a dropped character or an inserted line break.
        if (c.encoded) c.encoded(key, signature);
        const auto result = verify_package(in.package, key, signature, in.version, in.require);
        // ASSERT ends the loop at the first case that is accepted, and the case name says which
        // one.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_NE(result.message().find(c.expected_reason), std::string::npos) << c.name << ": " << result.message();
    }
}

// Without the requirement, a default trusted comment with no version field passes;
// no_version_but_required shows the other side.
TEST_F(PackageVerification, SignatureWithoutVersionPassesWhenNotRequired) {
    const auto& m = *material;
    const auto result = verify_package(m.package, encode_base64(m.key_text), encode_base64(m.no_version), "1.2.3", false);
    EXPECT_TRUE(result.ok()) << result.message();
}

TEST_F(PackageVerification, AcceptsWindowsLineEndings) {
    // A signature file that passed through a CRLF conversion still holds
    // the same comments; only the line ends differ.
    const auto& m = *material;
    // Inserts '\r' before each '\n', so "a\nb\n" becomes "a\r\nb\r\n".
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    };
    const auto result = verify_package(m.package, encode_base64(crlf(m.key_text)), encode_base64(crlf(m.prehashed)), "1.2.3", true);
    EXPECT_TRUE(result.ok()) << result.message();
}

TEST_F(PackageVerification, VerifiesTheRecordsOwnFields) {
    const auto& m = *material;
    UpdateRecord record;
    record.version = *parse_semver("1.2.3");
    record.signature = encode_base64(m.prehashed);
    record.settings.pubkey = encode_base64(m.key_text);
    record.settings.require_signed_version = true;
    EXPECT_TRUE(verify_package(m.package, record).ok());
    // Build metadata alone is enough to fail, since the signature names exactly 1.2.3.
    record.version = *parse_semver("1.2.3+1");
    EXPECT_FALSE(verify_package(m.package, record).ok());
}

}  // namespace
}  // namespace velmora::updates
