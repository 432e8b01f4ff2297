/*
 * Joins the working folder and the arguments with NUL bytes for sending, and splits a received
 * payload back apart, taking the separator from the dwData value. The split always yields at least
 * one piece, so the front element used as the folder exists even for a null or empty payload.
 */
#include "common/handoff_payload.h"

#include <iterator>

namespace velmora {

namespace {

// Keeps empty pieces and always returns at least one: "a||b" split at '|' gives "a", "", "b"; ""
// gives one empty piece.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string build_handoff_payload(std::string_view cwd, const std::vector<std::string>& args) {
    std::string payload(cwd);
    for (const auto& arg : args) {
        payload += '\0';
        payload += arg;
    }
    return payload;
}

std::optional<Handoff> decode_handoff_payload(std::uint64_t dw_data, const unsigned char* data, std::size_t size) {
    if (dw_data != kHandoffNulSeparated && dw_data != kHandoffBarSeparated) return std::nullopt;
    std::string_view bytes;
    if (data && size > 0) bytes = std::string_view(reinterpret_cast<const char*>(data), size);
    char separator = '\0';
    if (dw_data == kHandoffBarSeparated) {
        separator = '|';
        // The bar-separated form ends at the first NUL byte; anything after it is dropped.
        bytes = bytes.substr(0, bytes.find('\0'));
    }
    // Replacement never produces a separator byte, so splitting after
    // decoding cuts at the same places as splitting before.
    std::vector<std::string> pieces = split(utf8_lossy(bytes), separator);
    Handoff handoff;
    handoff.cwd = std::move(pieces.front());
    handoff.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
    return handoff;
}

}  // namespace velmora
