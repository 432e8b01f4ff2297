// The message a second start sends to the running instance: its working
// folder and its arguments in one byte string. Both instances may be of
// different versions, so the format is fixed byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace velmora {

// dwData values. Only the NUL-separated form is ever sent; the bar-separated
// form is accepted from senders that still use it.
inline constexpr std::uint64_t kHandoffNulSeparated = 0x607;
inline constexpr std::uint64_t kHandoffBarSeparated = 0x606;

// A bigger payload is refused without being read. Far above any real
// command line (Linux caps one argument at 128 KiB, Windows a whole command
// line at 32,767 characters).
inline constexpr std::uint32_t kMaxHandoffPayloadBytes = 4u * 1024 * 1024;

struct Handoff {
    std::string cwd;                // the sender's working folder
    std::vector<std::string> args;  // the sender's arguments, program path first
};

// The NUL-separated payload: the working folder, then every argument after
// one 0x00 byte; no 0x00 after the last argument. The texts are taken as
// UTF-8 as they are; callers convert first (see utf8_from_utf16).
std::string build_handoff_payload(std::string_view cwd, const std::vector<std::string>& args);

// Decodes a received payload. `data` may be null (an empty payload). Invalid
// UTF-8 becomes U+FFFD; empty pieces are kept. Returns nothing for a dwData
// of neither form: such a message is ignored.
std::optional<Handoff> decode_handoff_payload(std::uint64_t dw_data, const unsigned char* data, std::size_t size);

}  // namespace velmora
