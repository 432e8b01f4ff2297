// The update signature check, fed by whoever answers the update endpoint.
// Two kinds of input, told apart by the first byte:
//
// Text (first byte 0x20 or above): "<key file>\0<signature file>\0<offered
// version>\0<package>". The key and signature readers, the base64 reader and
// the whole verification run on it, and each is compared with an independent
// reading written here from the file formats (libsodium does the Ed25519
// and BLAKE2b arithmetic). Whatever verifies must verify by that reading too,
// and the other way round.
//
// Built (first byte below 0x20): the rest chooses a package, comments, the
// algorithm, versions and byte positions; the target signs with its own key
// as minisign would and checks that this correct signature verifies exactly
// when the signed-version rule allows it, and that changing any one byte of
// the package, the signature, the trusted comment, the global signature or
// the key always makes it fail.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "common/semver.h"
#include "fuzz_check.h"
#include "updates/base64.h"
#include "updates/minisign.h"
#include "updates/package_verification.h"
#include "updates/signed_version.h"
#include "utf8_oracle.h"

namespace {

using namespace velmora;
using namespace velmora::updates;

// --- An independent base64 codec (RFC 4648, padding required) --------------

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Accepts exactly the texts encode64 produces.
std::optional<std::string> decode64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const std::size_t pos = kAlphabet.find(c);
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            if (pos == std::string_view::npos || pad) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(pos);
        }
        const char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        out.append(bytes, static_cast<std::size_t>(3 - pad));
    }
    if (encode64(out) != text) return std::nullopt;  // unused bits must be zero
    return out;
}

// --- The minisign file formats, read independently --------------------------

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool begins(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

struct OracleKey {
    std::string id, key;  // 8 and 32 bytes
};
struct OracleSignature {
    bool prehashed = false;
    std::string id, signature, trusted_comment, global;
};

std::optional<OracleKey> read_key(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !begins(lines[0], "untrusted comment: ")) return std::nullopt;
    const auto raw = decode64(lines[1]);
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::nullopt;
    return OracleKey{raw->substr(2, 8), raw->substr(10, 32)};
}

std::optional<OracleSignature> read_signature(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 4 || !begins(lines[0], "untrusted comment: ")) return std::nullopt;
    const auto raw = decode64(lines[1]);
    if (!raw || raw->size() != 74) return std::nullopt;
    OracleSignature s;
    if (raw->substr(0, 2) == "ED") s.prehashed = true;
    else if (raw->substr(0, 2) != "Ed") return std::nullopt;
    s.id = raw->substr(2, 8);
    s.signature = raw->substr(10, 64);
    if (!begins(lines[2], "trusted comment: ")) return std::nullopt;
    s.trusted_comment = std::string(lines[2].substr(17));
    const auto global = decode64(lines[3]);
    if (!global || global->size() != 64) return std::nullopt;
    s.global = *global;
    return s;
}

bool ed25519_ok(std::string_view signature, std::string_view message, std::string_view key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

std::string blake2b_512(std::string_view message) {
    std::string digest(64, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
    return digest;
}

bool signature_ok(const OracleKey& key, const OracleSignature& sig, std::string_view package) {
    if (key.id != sig.id) return false;
    const std::string signed_bytes = sig.prehashed ? blake2b_512(package) : std::string(package);
    return ed25519_ok(sig.signature, signed_bytes, key.key) &&
           ed25519_ok(sig.global, sig.signature + sig.trusted_comment, key.key);
}

// The signed-version rule, from its description.
std::string_view without_v(std::string_view s) {
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return s;
}

bool version_rule_ok(std::string_view trusted_comment, std::string_view offered, bool required) {
    std::optional<std::string_view> signed_version;
    std::size_t start = 0;
    while (!signed_version) {
        const std::size_t tab = trusted_comment.find('\t', start);
        const std::string_view field = trusted_comment.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (begins(field, "version:")) signed_version = field.substr(8);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (!signed_version) return !required;
    if (*signed_version == offered) return true;
    const auto a = parse_semver(without_v(*signed_version));
    const auto b = parse_semver(without_v(offered));
    return a && b && a->to_string() == b->to_string();
}

// --- The target's own signing key --------------------------------------------

struct SigningKey {
    std::string id = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    SigningKey() {
        if (sodium_init() < 0) __builtin_trap();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 37 + 1);
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    }
    std::string sign(std::string_view message) const {
        std::string out(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
        return out;
    }
};

const SigningKey& signing_key() {
    static const SigningKey key;
    return key;
}

// The parts of a key file and a signature file before they are written out.
struct Material {
    std::string key_algorithm = "Ed", key_id, key;
    std::string sig_algorithm, sig_id, signature, trusted_comment, global;
    std::string untrusted_comment;
    std::string line_end = "\n";
    bool final_newline = true;

    std::string key_file() const {
        return "untrusted comment: minisign public key" + line_end + encode64(key_algorithm + key_id + key) + line_end;
    }
    std::string signature_file() const {
        std::string text = "untrusted comment: " + untrusted_comment + line_end +
                           encode64(sig_algorithm + sig_id + signature) + line_end + "trusted comment: " +
                           trusted_comment + line_end + encode64(global);
        if (final_newline) text += line_end;
        return text;
    }
};

bool verifies(std::string_view package, const Material& m, std::string_view offered, bool required) {
    return verify_package(package, encode64(m.key_file()), encode64(m.signature_file()), offered, required).ok();
}

// A comment as a signer can write one: a single line of UTF-8 text.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    if (!fuzz::is_well_formed_utf8(text))
        for (char& c : text)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return text;
}

void flip(std::string& s, std::size_t at, std::uint8_t mask) {
    if (s.empty()) return;
    s[at % s.size()] = static_cast<char>(s[at % s.size()] ^ mask);
}

void run_built(FuzzedDataProvider& in) {
    const SigningKey& key = signing_key();
    Material m;
    const bool prehashed = in.ConsumeBool();
    m.trusted_comment = one_line(in.ConsumeRandomLengthString(200));
    m.untrusted_comment = one_line(in.ConsumeRandomLengthString(60));
    if (in.ConsumeBool()) m.line_end = "\r\n";
    m.final_newline = in.ConsumeBool();
    const std::string offered = in.ConsumeRandomLengthString(40);
    const std::string other_version = in.ConsumeRandomLengthString(40);
    const bool required = in.ConsumeBool();
    const auto at = in.ConsumeIntegral<std::uint32_t>();
    const auto which = in.ConsumeIntegral<std::uint8_t>();
    const auto mask = in.ConsumeIntegralInRange<std::uint8_t>(1, 255);
    std::string package = in.ConsumeRemainingBytesAsString();

    m.key_id = key.id;
    m.key.assign(reinterpret_cast<const char*>(key.pk.data()), key.pk.size());
    m.sig_algorithm = prehashed ? "ED" : "Ed";
    m.sig_id = key.id;
    m.signature = key.sign(prehashed ? blake2b_512(package) : package);
    m.global = key.sign(m.signature + m.trusted_comment);

    // The correct signature: accepted exactly when the version rule allows.
    const bool rule = version_rule_ok(m.trusted_comment, offered, required);
    VL_FUZZ_CHECK(check_signed_version(m.trusted_comment, offered, required).ok() == rule);
    VL_FUZZ_CHECK(verifies(package, m, offered, required) == rule);

    // The rule does not care which side is which.
    if (other_version.find('\t') == std::string::npos && offered.find('\t') == std::string::npos)
        VL_FUZZ_CHECK(check_signed_version("version:" + offered, other_version, true).ok() ==
                      check_signed_version("version:" + other_version, offered, true).ok());

    // From here on only the signature is under test: no version required,
    // and an offered version the comment agrees with (or none in it).
    const auto field = signed_version_in(m.trusted_comment);
    const std::string agreed = field ? std::string(*field) : "1.0.0";
    VL_FUZZ_CHECK(verifies(package, m, agreed, false));

    // The untrusted comment is just that.
    {
        Material changed = m;
        changed.untrusted_comment += "x";
        VL_FUZZ_CHECK(verifies(package, changed, agreed, false));
    }
    // One changed byte anywhere that is signed or used to check: refused.
    if (!package.empty()) {
        std::string changed = package;
        flip(changed, at, mask);
        VL_FUZZ_CHECK(!verifies(changed, m, agreed, false));
    }
    static constexpr std::string Material::*kParts[] = {
        &Material::sig_algorithm, &Material::sig_id,        &Material::signature, &Material::trusted_comment,
        &Material::global,        &Material::key_algorithm, &Material::key_id,    &Material::key};
    // One part per run (the fuzzer chooses which), to keep runs cheap.
    {
        std::string Material::*part = kParts[which % std::size(kParts)];
        Material changed = m;
        flip(changed.*part, at, mask);
        if (part == &Material::trusted_comment && changed.trusted_comment.empty()) changed.trusted_comment = "x";
        VL_FUZZ_CHECK(!verifies(package, changed, agreed, false));
    }
    if (m.trusted_comment.empty()) {
        Material changed = m;
        changed.trusted_comment = std::string(1, static_cast<char>(mask));
        VL_FUZZ_CHECK(!verifies(package, changed, agreed, false));
    }
}

// --- Text input ----------------------------------------------------------------

std::vector<std::string_view> split_nul(std::string_view text, std::size_t parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        const std::size_t nul = text.find('\0');
        if (nul == std::string_view::npos) break;
        out.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    out.push_back(text);
    out.resize(parts);
    return out;
}

void run_text(std::string_view input) {
    const auto parts = split_nul(input, 4);
    const std::string_view key_text = parts[0], signature_text = parts[1], offered = parts[2], package = parts[3];

    // base64: the reader accepts exactly the canonical encodings.
    for (std::string_view part : parts) {
        const auto ours = decode_base64(part);
        const auto oracle = decode64(part);
        VL_FUZZ_CHECK(ours.ok() == oracle.has_value());
        if (oracle) VL_FUZZ_CHECK(*ours == *oracle);
    }

    const auto key = parse_minisign_public_key(key_text);
    const auto key_oracle = read_key(key_text);
    VL_FUZZ_CHECK(key.ok() == key_oracle.has_value());
    if (key_oracle) {
        VL_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(key->key_id.data()), 8) == key_oracle->id);
        VL_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(key->key.data()), 32) == key_oracle->key);
    }
    const auto sig = parse_minisign_signature(signature_text);
    const auto sig_oracle = read_signature(signature_text);
    VL_FUZZ_CHECK(sig.ok() == sig_oracle.has_value());
    if (sig_oracle) {
        VL_FUZZ_CHECK(sig->prehashed == sig_oracle->prehashed);
        VL_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(sig->key_id.data()), 8) == sig_oracle->id);
        VL_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(sig->signature.data()), 64) ==
                      sig_oracle->signature);
        VL_FUZZ_CHECK(sig->trusted_comment == sig_oracle->trusted_comment);
        VL_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(sig->global_signature.data()), 64) ==
                      sig_oracle->global);
    }

    for (bool required : {false, true}) {
        const bool ours =
            verify_package(package, encode64(key_text), encode64(signature_text), offered, required).ok();
        const bool oracle = fuzz::is_well_formed_utf8(key_text) && fuzz::is_well_formed_utf8(signature_text) &&
                            key_oracle && sig_oracle && signature_ok(*key_oracle, *sig_oracle, package) &&
                            version_rule_ok(sig_oracle->trusted_comment, offered, required);
        VL_FUZZ_CHECK(ours == oracle);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] < 0x20) {
        FuzzedDataProvider in(data + 1, size - 1);
        run_built(in);
    } else {
        run_text(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    return 0;
}
