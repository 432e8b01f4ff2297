/*
 * Finds the version that a signature's trusted comment names and compares it with the offered one.
 * It falls back to a plain text comparison when either side fails to parse as a semantic version.
 */
#include "updates/signed_version.h"

#include <string>

#include "common/semver.h"

namespace velmora::updates {

std::optional<std::string_view> signed_version_in(std::string_view trusted_comment) {
    constexpr std::string_view kPrefix = "version:";
    while (true) {
        const std::size_t tab = trusted_comment.find('\t');
        const std::string_view field = trusted_comment.substr(0, tab);
        // For "file:a.zip\tversion:v1.2.0" the first field lacks the prefix, so the text after its
        // TAB is kept and "v1.2.0" is returned. A field that is only "version:" yields an empty
        // version.
        if (field.substr(0, kPrefix.size()) == kPrefix) return field.substr(kPrefix.size());
        if (tab == std::string_view::npos) return std::nullopt;
        trusted_comment.remove_prefix(tab + 1);
    }
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered_version,
                                  bool require_signed_version) {
    const auto signed_version = signed_version_in(trusted_comment);
    if (!signed_version) {
        if (require_signed_version) return fail("the signature names no version, but a signed version is required");
        return {};
    }
    const auto a = parse_semver(strip_v_prefix(*signed_version));
    const auto b = parse_semver(strip_v_prefix(offered_version));
    const bool same = (a && b) ? identical(*a, *b) : *signed_version == offered_version;
    if (!same)
        return fail("the package was signed for version \"" + std::string(*signed_version) + "\", not for \"" +
                    std::string(offered_version) + "\"");
    return {};
}

}  // namespace velmora::updates
