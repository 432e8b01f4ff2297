// HTTP GET through libcurl. Each call uses a fresh easy handle, so nothing
// (connections, cookies, TLS sessions) carries over between requests.
//
// libcurl is opened with the first request, not linked: with its TLS, LDAP
// and SSH libraries it costs about 12 ms before main and 4 MiB in every
// start, and most starts make no request at all.
#include "platform/http_client.h"
#include "common/ascii.h"
#include "platform/http_body.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* curl = nullptr;
    HttpResponse response;
    bool block_complete = false;  // the current header block ended with its blank line
    bool head_reported = false;
    const HttpHeadersSeen* on_headers = nullptr;
    std::optional<std::uint64_t> content_length;
    std::uint64_t max_body_bytes = 0;
    std::chrono::milliseconds stall_limit{};
    Clock::time_point started = Clock::now();
    // When the last byte of a head or body arrived (or the transfer began).
    Clock::time_point last_byte = started;
    LowSpeedRule pace{kHttpLowSpeedBytes, kHttpLowSpeedWindow, started};
    std::optional<std::chrono::milliseconds> deadline;
    std::uint64_t head_bytes = 0;
    bool too_large = false;
    bool head_too_large = false;
    bool stalled = false;
    const HttpRequest* request = nullptr;
    bool stopped = false;  // by the caller's on_progress
    bool too_slow = false;
    bool overdue = false;
};

// The caller's word on going on; false also remembers why the transfer ends.
bool keep_going(Transfer& t) {
    if (!t.request->on_progress) return true;
    if (t.request->on_progress(t.response.body.size(), t.content_length, t.head_reported)) return true;
    t.stopped = true;
    return false;
}

// Once per transfer, when the final answer's head is known: report it and
// size the body buffer.
void report_head(Transfer& t) {
    if (t.head_reported) return;
    t.head_reported = true;
    t.content_length = content_length(t.response.headers);
    if (t.content_length && *t.content_length > t.max_body_bytes) t.too_large = true;
    if (t.content_length && !t.too_large) {
        try {
            t.response.body.reserve(body_reserve_for(*t.content_length));
        } catch (const std::exception&) {
            // Growing as the bytes arrive still works.
        }
    }
    if (t.on_headers && *t.on_headers) (*t.on_headers)(t.response, t.content_length);
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_byte = Clock::now();
    t.pace.received(n, t.last_byte);
    // Every head line of every answer counts: endless interim answers or
    // redirects must not grow the headers without bound either.
    t.head_bytes += n;
    if (t.head_bytes > kHttpHeaderByteLimit) {
        t.head_too_large = true;
        return 0;  // aborts the transfer
    }
    std::string_view line(data, n);
    try {
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer (1xx, a redirect, or the final one) starts.
            t.response.headers.clear();
            t.block_complete = false;
            auto sp1 = line.find(' ');
            auto code = sp1 == std::string_view::npos ? std::string_view{} : line.substr(sp1 + 1, 3);
            t.response.status = 0;
            for (char c : code) {
                if (c < '0' || c > '9') { t.response.status = 0; break; }
                t.response.status = t.response.status * 10 + (c - '0');
            }
            auto sp2 = sp1 == std::string_view::npos ? std::string_view::npos : line.find(' ', sp1 + 1);
            t.response.reason = sp2 == std::string_view::npos ? std::string() : std::string(trim_ascii_space(line.substr(sp2 + 1)));
        } else if (trim_ascii_space(line).empty()) {
            t.block_complete = true;
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t.response.headers.emplace_back(trim_ascii_space(line.substr(0, colon)), trim_ascii_space(line.substr(colon + 1)));
        }
    } catch (const std::exception&) {
        return 0;  // out of memory: abort the transfer
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_byte = Clock::now();
    t.pace.received(n, t.last_byte);
    try {
        report_head(t);
        if (t.too_large || n > t.max_body_bytes - t.response.body.size()) {
            t.too_large = true;
            return 0;  // ends the transfer with a write error
        }
        t.response.body.append(data, n);
        if (!keep_going(t)) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    return n;
}

// Called about once a second whatever the transfer does, so a silent or
// dripping peer, the deadline, or the caller's wish to stop is noticed while
// connecting, waiting for the answer or mid-body. A non-zero answer aborts
// the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (!keep_going(t)) return 1;
    const auto now = Clock::now();
    if (t.deadline && now - t.started >= *t.deadline) {
        t.overdue = true;
    } else if (now - t.last_byte >= t.stall_limit) {
        t.stalled = true;
    } else if (t.pace.broken(now)) {
        t.too_slow = true;
    } else {
        return 0;
    }
    return 1;
}

bool is_followed_redirect(const HttpResponse& r) {
    if (r.status < 300 || r.status > 399) return false;
    return std::any_of(r.headers.begin(), r.headers.end(),
                       [](const auto& h) { return equals_ascii_case_blind(h.first, "location"); });
}

bool starts_with_https(std::string_view url) { return starts_with_ascii_case_blind(url, "https:"); }

// The libcurl functions used here, looked up once.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    std::string missing;  // why it could not be opened; empty when it was
};

template <typename Fn>
bool look_up(void* library, const char* name, Fn& into) {
    into = reinterpret_cast<Fn>(dlsym(library, name));
    return into != nullptr;
}

const Curl& curl_library() {
    static const Curl curl = [] {
        Curl c;
        // Never closed: libcurl keeps global state until the process ends.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            c.missing = why ? why : "libcurl.so.4 could not be opened";
            return c;
        }
        const bool all = look_up(library, "curl_global_init", c.global_init) &&
                         look_up(library, "curl_easy_init", c.easy_init) &&
                         look_up(library, "curl_easy_setopt", c.easy_setopt) &&
                         look_up(library, "curl_easy_perform", c.easy_perform) &&
                         look_up(library, "curl_easy_cleanup", c.easy_cleanup) &&
                         look_up(library, "curl_easy_strerror", c.easy_strerror) &&
                         look_up(library, "curl_slist_append", c.slist_append) &&
                         look_up(library, "curl_slist_free_all", c.slist_free_all);
        if (!all) {
            c.missing = "libcurl.so.4 lacks a function this program needs";
            return c;
        }
        c.global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return curl;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request, const HttpHeadersSeen& on_headers) {
    const Curl& api = curl_library();
    if (!api.missing.empty()) return fail("the HTTP client could not be created: " + api.missing);
    std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) return fail("the HTTP client could not be created");

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        curl_slist* grown = api.slist_append(list, line.c_str());
        if (!grown) {
            api.slist_free_all(list);
            return fail("the HTTP client could not be created");
        }
        list = grown;
    }
    std::unique_ptr<curl_slist, decltype(api.slist_free_all)> headers(list, api.slist_free_all);

    Transfer transfer;
    transfer.curl = curl.get();
    transfer.on_headers = &on_headers;
    transfer.max_body_bytes = request.max_body_bytes;
    transfer.stall_limit = request.stall_limit;
    transfer.request = &request;
    transfer.pace = LowSpeedRule(request.low_speed_bytes, request.low_speed_window, transfer.started);
    transfer.deadline = request.deadline;
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
    api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Redirects of an https request stay on https unless insecure transport
    // is allowed: a downgrade would hand the answer to anyone on the path.
    const bool https_only_redirects = starts_with_https(request.url) && !request.allow_insecure_transport;
    // The library opened may be older than the headers: an option it does
    // not know would be dropped silently, and these two must hold.
#if LIBCURL_VERSION_NUM >= 0x075500
    const bool restricted =
        api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https_only_redirects ? "https" : "http,https") == CURLE_OK;
#else
    const bool restricted =
        api.easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK &&
        api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(https_only_redirects ? CURLPROTO_HTTPS
                                                                                          : CURLPROTO_HTTP | CURLPROTO_HTTPS)) ==
            CURLE_OK;
#endif
    if (!restricted) return fail("the HTTP client could not be created: libcurl is older than this program needs");
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.accept_invalid_certs ? 0L : 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.accept_invalid_hostnames ? 0L : 2L);
    // No overall time limit unless asked for (on_progress keeps it): a slow
    // download of a large installer must not be cut off; silence or a drip
    // is what ends a transfer (on_progress, and here for the connection and
    // TLS handshake). libcurl's own low-speed options are not used: they
    // average over the transfer. Proxies come from the environment,
    // libcurl's default.
    api.easy_setopt(c, CURLOPT_TIMEOUT, 0L);
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.stall_limit.count()));
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = api.easy_perform(c);
    if (code != CURLE_OK) {
        // The final head had arrived when the body broke off; tell the
        // caller, who may judge by the status.
        if (!transfer.head_reported && transfer.block_complete && transfer.response.status >= 200 &&
            !is_followed_redirect(transfer.response)) {
            try {
                report_head(transfer);
            } catch (const std::exception&) {
            }
        }
        if (transfer.stopped) return fail(kHttpStoppedText);
        if (transfer.too_large) return fail(body_too_large_text(request.max_body_bytes));
        if (transfer.head_too_large) return fail(head_too_large_text(kHttpHeaderByteLimit));
        if (transfer.overdue) return fail(overdue_text(*request.deadline));
        if (transfer.stalled) return fail(stalled_text(request.stall_limit));
        if (transfer.too_slow) return fail(too_slow_text(request.low_speed_bytes, request.low_speed_window));
        std::string reason = error_text[0] ? error_text : api.easy_strerror(code);
        return fail(reason);
    }
    report_head(transfer);  // an empty body never reached on_body
    return std::move(transfer.response);
}

}  // namespace velmora::platform
