/*
 * Builds the request URL for an update endpoint. The endpoint is normalised through the URL
 * parser, and its template placeholders are replaced with this build's target, architecture and
 * bundle type and the percent-encoded current version. The result is parsed again, so a
 * substitution that breaks the URL is reported.
 */
#include "updates/request_url.h"

#include <array>
#include <utility>

#include "updates/build_target.h"

namespace velmora::updates {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted value, so a value that itself contains a placeholder
    // is not expanded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string percent_encode_version(std::string_view version_text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(version_text.size());
    for (char ch : version_text) {
        auto byte = static_cast<unsigned char>(ch);
        // Each escaped byte becomes two hex digits, high nibble first: 0x2B ('+') gives "%2B", so
        // "1.0.0+build" becomes "1.0.0%2Bbuild".
        if (byte <= 0x1F || byte >= 0x7F || byte == '+') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

Result<Url> request_url(std::string_view endpoint, const SemVer& current_version, std::string_view bundle_type) {
    auto parsed = parse_url(endpoint);
    if (!parsed) return fail("endpoint \"" + std::string(endpoint) + "\" is not a URL: " + parsed.message());
    // href() gives the serialised form, in which braces in the path are percent-encoded; this is
    // why the encoded names are listed as well.
    std::string text = parsed->href();

    const std::string version = percent_encode_version(current_version.to_string());
    // The encoded forms (braces in a path) first, then the plain ones (query,
    // fragment), each variable in a fixed order.
    const std::array<std::pair<std::string_view, std::string_view>, 8> variables{{
        {"%7B%7Bcurrent_version%7D%7D", version},
        {"%7B%7Btarget%7D%7D", kBuildTarget},
        {"%7B%7Barch%7D%7D", kBuildArch},
        {"%7B%7Bbundle_type%7D%7D", bundle_type},
        {"{{current_version}}", version},
        {"{{target}}", kBuildTarget},
        {"{{arch}}", kBuildArch},
        {"{{bundle_type}}", bundle_type},
    }};
    for (const auto& [name, value] : variables) replace_all(text, name, value);

    auto url = parse_url(text);
    if (!url) return fail("request URL \"" + text + "\" does not parse: " + url.message());
    return url;
}

}  // namespace velmora::updates
