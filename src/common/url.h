// A focused URL parser following the WHATWG URL Standard for the URLs this
// program meets: http(s) endpoints and download addresses, the navigation
// targets a web view reports (any scheme), and the loopback server address.
// Serialisation matches what a browser's URL object returns for `href`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora {

struct Url {
    std::string scheme;                 // lower case, without the ':'
    std::string username;               // percent-encoded as serialised
    std::string password;
    std::optional<std::string> host;    // serialised host: lower-case domain, dotted IPv4, "[v6]"
    std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
    std::string path;                   // serialised path ("/a/b"), or the opaque path
    std::optional<std::string> query;   // without the leading '?'
    std::optional<std::string> fragment;  // without the leading '#'
    bool opaque_path = false;           // "about:blank", "javascript:...", "mailto:..."

    bool is_special() const;
    std::string href() const;
};

// Parses an absolute URL. Fails with a short reason for anything a browser's
// URL constructor would reject (and for hosts that need IDNA processing).
Result<Url> parse_url(std::string_view input);

// The default port of a special scheme, if it has one ("file" has none).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace velmora
