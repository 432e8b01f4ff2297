/*
 * Tells how this copy was installed: on Windows from the one-word record file beside the
 * executable, and elsewhere as "deb".
 */
#include "updates/installed_kind.h"

#include <fstream>

#include "common/ascii.h"

namespace velmora::updates {
namespace {

// The record is one word; anything longer is not one of ours.
constexpr std::streamsize kRecordByteLimit = 64;

// Reads at most kRecordByteLimit + 1 bytes, so a large file is never read in full. A file that
// cannot be opened gives nullopt, which windows_bundle_type reads as "nsis". Only Windows builds
// call it.
[[maybe_unused]] std::optional<std::string> read_record(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(kRecordByteLimit + 1, '\0');
    in.read(content.data(), kRecordByteLimit + 1);
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

}  // namespace

std::string_view windows_bundle_type(const std::optional<std::string>& record) {
    // Surrounding ASCII space is ignored, so "msi\r\n" still counts as msi.
    if (record && trim_ascii_space(*record) == "msi") return "msi";
    return "nsis";
}

std::string_view installed_bundle_type(const std::filesystem::path& program_folder) {
#ifdef _WIN32
    return windows_bundle_type(read_record(program_folder / kInstallerRecordFileName));
#else
    (void)program_folder;
    return "deb";
#endif
}

}  // namespace velmora::updates
