// HTTP GET through WinHTTP. Each call opens its own session, so nothing
// (connections, cookies, TLS sessions) carries over between requests.
#include "platform/http_client.h"
#include "common/ascii.h"
#include "platform/http_body.h"
#include "platform/windows/wide_text_windows.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace velmora::platform {
namespace {

struct HandleCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// "<what>: <system text> (WinHTTP error N)"; the text comes from winhttp.dll's
// message table when it has one.
std::string describe_error(const char* what, DWORD code) {
    std::string text = what;
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                        FORMAT_MESSAGE_FROM_HMODULE;
    const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length > 0 && buffer) {
        const std::string message(trim_ascii_space(windows::utf8_from_wide(std::wstring_view(buffer, length))));
        if (!message.empty()) text += ": " + message;
    }
    if (buffer) LocalFree(buffer);
    return text + " (WinHTTP error " + std::to_string(code) + ")";
}

Error last_error(const char* what) { return fail(describe_error(what, GetLastError())); }

// A header query as UTF-16; nullopt when the header is absent or unreadable.
std::optional<std::wstring> query_text(HINTERNET request, DWORD info) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

// The raw head is the status line followed by one header per CRLF-ended
// line; a line that starts with white space continues the previous value.
std::vector<std::pair<std::string, std::string>> parse_raw_headers(std::string_view raw) {
    std::vector<std::pair<std::string, std::string>> headers;
    bool status_line = true;
    while (!raw.empty()) {
        auto end = raw.find('\n');
        std::string_view line = raw.substr(0, end);
        raw = end == std::string_view::npos ? std::string_view{} : raw.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (status_line) {
            status_line = false;
            continue;
        }
        if (line.empty()) continue;
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            const std::string_view more = trim_ascii_space(line);
            if (!more.empty()) {
                if (!headers.back().second.empty()) headers.back().second += ' ';
                headers.back().second += more;
            }
            continue;
        }
        if (auto colon = line.find(':'); colon != std::string_view::npos)
            headers.emplace_back(trim_ascii_space(line.substr(0, colon)), trim_ascii_space(line.substr(colon + 1)));
    }
    return headers;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Automatic proxy detection (proxy settings of the system and the user) exists
// from Windows 8.1 on; older systems refuse it and get the default proxy.
Handle open_session(const std::wstring& user_agent) {
    HINTERNET session = WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        session = WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    return Handle(session);
}

// A wait that ended because the peer stayed silent for the stall limit.
bool is_stall(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT; }

// The deadline and the low-speed rule of one request. WinHTTP bounds each
// wait on its own, so a peer that drips a byte now and then, or a request
// that goes on too long, is ended here: a thread checks the rules while a
// call blocks and closes the request handle once one is broken (which
// cancels the call in progress), and the reader asks between its calls.
class RequestWatch {
public:
    using Clock = std::chrono::steady_clock;

    RequestWatch(const HttpRequest& request, HINTERNET handle)
        : request_(request),
          handle_(handle),
          started_(Clock::now()),
          pace_(request.low_speed_bytes, request.low_speed_window, started_) {
        const auto period = std::clamp<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(request.low_speed_window / 60),
            std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
        thread_ = std::thread([this, period] {
            std::unique_lock lock(mutex_);
            while (!stopped_) {
                wake_.wait_for(lock, period);
                if (stopped_ || !judge(Clock::now())) continue;
                closed_ = true;
                // Unlocked: the reader may need the lock to come back from
                // the call that the close ends. stop() joins this thread, so
                // the handle is closed before anyone reads closed_.
                lock.unlock();
                WinHttpCloseHandle(handle_);
                return;
            }
        });
    }
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;
    ~RequestWatch() { stop(); }

    void received(std::uint64_t count) {
        std::lock_guard lock(mutex_);
        pace_.received(count, Clock::now());
    }
    // The failure once a rule is broken, checked now.
    std::optional<std::string> failure() {
        std::lock_guard lock(mutex_);
        judge(Clock::now());
        return failure_;
    }
    // Ends the watching; true when the watch closed the request handle.
    bool stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return closed_;
    }

private:
    // Under the lock: whether a rule is broken, the first broken one kept.
    bool judge(Clock::time_point now) {
        if (failure_) return true;
        if (request_.deadline && now - started_ >= *request_.deadline)
            failure_ = overdue_text(*request_.deadline);
        else if (pace_.broken(now))
            failure_ = too_slow_text(request_.low_speed_bytes, request_.low_speed_window);
        return failure_.has_value();
    }

    const HttpRequest& request_;
    HINTERNET handle_;
    Clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    LowSpeedRule pace_;
    std::optional<std::string> failure_;
    bool stopped_ = false;
    bool closed_ = false;
    std::thread thread_;
};

Result<void> send(HINTERNET request, std::chrono::milliseconds stall_limit) {
    bool without_client_cert = false;
    for (;;) {
        if (WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
            WinHttpReceiveResponse(request, nullptr))
            return {};
        const DWORD code = GetLastError();
        // A server that asks for a client certificate gets none, as with any
        // browser that has none to offer.
        if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED && !without_client_cert) {
            without_client_cert = true;
            if (WinHttpSetOption(request, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0)) continue;
        }
        if (is_stall(code)) return fail(stalled_text(stall_limit));
        return fail(describe_error("the request failed", code));
    }
}


// The request's part once its handle exists: options, sending, the head and
// the body.
Result<HttpResponse> exchange(HINTERNET req, const HttpRequest& request, const std::vector<std::wstring>& header_lines,
                              const HttpHeadersSeen& on_headers, RequestWatch& watch) {
    DWORD security = 0;
    if (request.accept_invalid_certs)
        security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (request.accept_invalid_hostnames) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    // Set on plain http too: a redirect may lead to https.
    if (security && !WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security))
        return last_error("the certificate checks could not be relaxed");

    // WinHTTP's own default, stated here so that the flag is the one way to
    // follow an https request to plain http.
    DWORD redirects = request.allow_insecure_transport ? WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS
                                                       : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    if (!WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects))
        return last_error("the redirect policy could not be set");

    for (const auto& line : header_lines) {
        if (!WinHttpAddRequestHeaders(req, line.c_str(), static_cast<DWORD>(line.size()), WINHTTP_ADDREQ_FLAG_ADD))
            return last_error("a request header could not be added");
    }

    // WinHTTP's synchronous calls cannot be interrupted here: a wish to stop
    // is heard between them, so with the next bytes or at the stall limit.
    const auto keep_going = [&](std::uint64_t received, std::optional<std::uint64_t> total, bool head_known) {
        return !request.on_progress || request.on_progress(received, total, head_known);
    };
    if (!keep_going(0, std::nullopt, false)) return fail(kHttpStoppedText);
    if (auto sent = send(req, request.stall_limit); !sent) return sent.error();

    HttpResponse response;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &status_size, WINHTTP_NO_HEADER_INDEX))
        return last_error("the answer has no status");
    std::optional<std::uint64_t> content_length;
    try {
        response.status = static_cast<int>(status);
        if (auto reason = query_text(req, WINHTTP_QUERY_STATUS_TEXT)) response.reason = trim_ascii_space(windows::utf8_from_wide(*reason));
        if (auto raw = query_text(req, WINHTTP_QUERY_RAW_HEADERS_CRLF)) {
            watch.received(raw->size());
            response.headers = parse_raw_headers(windows::utf8_from_wide(*raw));
        }
        content_length = velmora::platform::content_length(response.headers);
    } catch (const std::exception&) {
        return fail("out of memory while reading the answer's head");
    }
    // A 204 or 304 carries no body whatever it announces.
    const bool too_large = content_length && *content_length > request.max_body_bytes && status != 204 && status != 304;
    if (content_length && !too_large) {
        try {
            response.body.reserve(body_reserve_for(*content_length));
        } catch (const std::exception&) {
            // Growing as the bytes arrive still works.
        }
    }
    // The head is reported even for an answer refused for its size, as the
    // other client does: the caller tells a refused answer from a failed
    // request by it.
    if (on_headers) {
        try {
            on_headers(response, content_length);
        } catch (const std::exception& e) {
            return fail(std::string("the transfer was aborted: ") + e.what());
        }
    }
    // Refused before any of the body is read.
    if (too_large) return fail(body_too_large_text(request.max_body_bytes));
    if (!keep_going(0, content_length, true)) return fail(kHttpStoppedText);

    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(req, &available)) {
            const DWORD code = GetLastError();
            if (is_stall(code)) return fail(stalled_text(request.stall_limit));
            return fail(describe_error("reading the body failed", code));
        }
        if (available == 0) break;
        const size_t old_size = response.body.size();
        if (available > request.max_body_bytes - old_size) return fail(body_too_large_text(request.max_body_bytes));
        DWORD read = 0;
        try {
            response.body.resize(old_size + available);
        } catch (const std::exception&) {
            return fail("out of memory while reading the body");
        }
        if (!WinHttpReadData(req, response.body.data() + old_size, available, &read)) {
            const DWORD code = GetLastError();
            response.body.resize(old_size);
            if (is_stall(code)) return fail(stalled_text(request.stall_limit));
            return fail(describe_error("reading the body failed", code));
        }
        response.body.resize(old_size + read);
        if (read == 0) break;
        if (!keep_going(response.body.size(), content_length, true)) return fail(kHttpStoppedText);
        // A drip returns from each read in time; the rules still hold.
        watch.received(read);
        if (auto broken = watch.failure()) return fail(*broken);
    }
    // A connection that closes early can look like a normal end of the body.
    // 204 and 304 answers carry no body whatever length they announce.
    if (content_length && response.body.size() < *content_length && status != 204 && status != 304)
        return fail("the body ended after " + std::to_string(response.body.size()) + " of " +
                    std::to_string(*content_length) + " announced bytes");
    return response;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request, const HttpHeadersSeen& on_headers) {
    auto user_agent = windows::wide_from_utf8(request.user_agent);
    if (!user_agent) return fail("the User-Agent is not valid UTF-8");
    auto url = windows::wide_from_utf8(request.url);
    if (!url) return fail("the URL is not valid UTF-8");

    std::vector<std::wstring> header_lines;
    for (const auto& [name, value] : request.headers) {
        // One header must stay one line; anything else would inject more.
        if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
            return fail("invalid request header \"" + name + "\"");
        auto line = windows::wide_from_utf8(name + ": " + value);
        if (!line) return fail("the request header \"" + name + "\" is not valid UTF-8");
        header_lines.push_back(std::move(*line));
    }

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url->c_str(), static_cast<DWORD>(url->size()), 0, &parts))
        return last_error("the URL cannot be used");
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return fail("only http and https URLs can be fetched");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment stays with the client.
    if (auto hash = target.find(L'#'); hash != std::wstring::npos) target.erase(hash);
    if (target.empty()) target = L"/";

    Handle session = open_session(*user_agent);
    if (!session) return last_error("the HTTP client could not be created");
    // No overall time limit unless asked for (RequestWatch keeps it): a slow
    // download of a large installer must not be cut off. Each wait (name
    // resolution, connection, sending, each receive) is bounded instead,
    // and the pace of the whole transfer is watched.
    const int stall_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(request.stall_limit.count(), 1, INT_MAX));
    if (!WinHttpSetTimeouts(session.get(), stall_ms, stall_ms, stall_ms, stall_ms))
        return last_error("the HTTP client could not be created");

    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return last_error("the request failed");
    const DWORD open_flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle handle(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, open_flags));
    if (!handle) return last_error("the request failed");
    HINTERNET req = handle.get();

    RequestWatch watch(request, req);
    auto result = exchange(req, request, header_lines, on_headers, watch);
    // A handle the watch closed is closed: it must not be closed again.
    if (watch.stop()) (void)handle.release();
    if (!result.ok()) {
        if (auto broken = watch.failure()) return fail(*broken);
    }
    return result;
}

}  // namespace velmora::platform
