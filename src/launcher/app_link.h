// Links into the running app: velmora://open/<path>?<query>, given on the
// command line (by the desktop's URL handler) at a cold start or handed
// over by a second start. A link names a page of the local server; the
// window goes there once the server answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmora::launcher {

inline constexpr std::string_view kLinkScheme = "velmora";
inline constexpr std::string_view kLinkHost = "open";
inline constexpr std::size_t kLinkMaxBytes = 2048;

// What a link asks for on the server: its path, query and fragment, as the
// URL parser serialised them.
struct AppLink {
    std::string path;  // "/a/b", or "" for velmora://open
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::string logged;  // the link without query and fragment, for velmora.log
};

// Whether a command-line argument is meant as a link: it begins with the
// scheme and a colon, in any letter case. Such an argument is never taken
// for anything else, whether or not it reads as a link.
bool looks_like_app_link(std::string_view argument);

// The arguments after the program path that are meant as links, by index
// (the value of --vl-dir is a folder, never a link).
std::vector<std::size_t> app_link_arguments(const std::vector<std::string>& args);

// Reads a link: at most kLinkMaxBytes of UTF-8, no control characters (C0,
// DEL, C1), nothing before the scheme, scheme exactly "velmora", host
// exactly "open", no user, password or port, and a path that cannot be taken
// for another host (// or /\ at its start, percent-encoded or not).
Result<AppLink> read_app_link(std::string_view text);

// The address on the server that the link names: the origin of
// `server_url` followed by the link's path, query and fragment. Fails when
// the result would not be on exactly that origin.
Result<std::string> app_link_target(const AppLink& link, std::string_view server_url);

// The link as velmora.log names it: up to the first '?' or '#', so no query
// reaches the log, and at most 200 bytes.
std::string app_link_log_text(std::string_view text);

}  // namespace velmora::launcher
