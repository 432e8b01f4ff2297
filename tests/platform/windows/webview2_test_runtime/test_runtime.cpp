// A test double of the WebView2 Runtime for the tests under Wine (never
// shipped): laid out as a fixed-version runtime folder,
// <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll with a version resource,
// it exports the entry point the official WebView2Loader.dll calls and
// implements environment, controller, web view, settings and the event
// arguments of Microsoft's WebView2.h, with the documented semantics the
// program relies on:
// - NavigationStarting before every top-level navigation and again, with
//   IsRedirected, for each redirect; Cancel drops the navigation, which then
//   completes with OPERATION_CANCELED. FrameNavigationStarting likewise for
//   frames.
// - URLs matching a WebResourceRequested filter go to that event; an
//   unanswered request goes on to the network. Other http URLs are fetched
//   for real with WinHTTP (localhost and *.localhost reach 127.0.0.1, as in
//   the browser), redirects not followed but navigated.
// - ExecuteScript understands exactly the scripts the program sends:
//   window.location.replace(<JSON string>) and window.location.assign(...)
//   start a navigation and
//   window.vlFail(<JSON string>[, <JSON string>]) records the message (and
//   the server's lines).
// - Window-opening requests raise NewWindowRequested; unhandled, the new
//   window loads the URL.
// - One cookie store (ICoreWebView2_2's CookieManager): AddOrUpdateCookie
//   and the deletions take effect at once and report nothing, GetCookies
//   answers from the loop; every fetch sends the cookies whose domain is
//   the URL's host.
// Events run from the thread's message loop, never inside the call that
// caused them.
//
// Test hooks (environment):
//   VL_TEST_WEBVIEW2_LOG      file to which every event is appended as one
//                             JSON object per line
//   VL_TEST_WEBVIEW2_BEFOREUNLOAD file whose first word ("stay" or "leave")
//                             answers the beforeunload question of a page
//                             off the asset host when the program navigates
//                             it away; missing: no handler
//   VL_TEST_WEBVIEW2_ACTIONS  file of "navigate|frame|open|click|request <url>" and
//                             "fail <COREWEBVIEW2_PROCESS_FAILED_KIND>" lines the
//                             page carries out, in order, once the first page
//                             off the asset host has loaded ("open": a
//                             script's window.open, "click": a user's click
//                             on a target="_blank" link; "request": a
//                             subresource, which no navigation event
//                             announces; "zoom <factor>": the user's
//                             Ctrl +/-); "{page}" in a URL stands for that
//                             page's URL, "{authority}" for its host:port;
//                             "key <keys>": the user presses keys in the page
//                             ("F5", "ctrl+shift+R"), reported to
//                             AcceleratorKeyPressed first, then, unless the
//                             host took them or the browser keys are off,
//                             acted on: reload, find bar, print dialog
//                             "tab <COREWEBVIEW2_MOVE_FOCUS_REASON>": Tab
//                             (1) or Shift+Tab (2) past the page's last or
//                             first element (MoveFocusRequested)
//   VL_TEST_WEBVIEW2_START_ACTIONS  the same, once the first page from the
//                             asset host has loaded
//   VL_TEST_WEBVIEW2_FAIL_STARTS  "<n> <HRESULT>": the first n environment
//                             creations of the process fail with HRESULT
//   VL_TEST_WEBVIEW2_BROWSER  set: a browser process of the environment (a
//                             rundll32 running this DLL, in a job that ends
//                             it with the host) whose id BrowserProcessId
//                             gives; it ends 500 ms after the controller is
//                             closed, and "browser exited" is logged then,
//                             by a thread of the host: the entry shows only
//                             when the host waited for the browser
#include <windows.h>
#include <objbase.h>
#include <winhttp.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <cwchar>
#include <string>
#include <vector>

#include "body_hex.h"

namespace {

using nlohmann::json;

// Set by DllMain on process attach. It is the instance for both window classes registered here,
// and the module whose path the browser process's command line names. It stays null until attach.
HMODULE g_module = nullptr;

// Converts UTF-16 to UTF-8 in two calls: the first, with no buffer, returns the byte count, and
// the second fills a string of exactly that size. Empty input returns at once without calling the
// API. Every log entry passes through here, as do URLs, names and cookie fields.
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The reverse of narrow, with the same two-call sizing. Script arguments, action-file URLs and key
// specs arrive as UTF-8 and become UTF-16 here.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Returns nullopt both when the variable is unset and when it is set but empty, since either gives
// n == 0. A value too long for the buffer makes the API return the size it needs, which is at
// least 32768, so that also yields nullopt. A 10-character value gives n == 10 and a 10-character
// string without the terminator.
std::optional<std::wstring> env(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    if (n == 0 || n >= 32768) return std::nullopt;
    return std::wstring(buf, n);
}

// The path is read once, on the first log call of the process, so setting the variable later has
// no effect. Without it every call returns at once. Each call reopens the file in append mode and
// closes it on return, so every entry is written out before the next call. dump(-1, ...) gives one
// compact line. The replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
void log_event(json entry) {
    static const std::optional<std::wstring> path = env(L"VL_TEST_WEBVIEW2_LOG");
    if (!path) return;
    std::ofstream out(std::filesystem::path(*path), std::ios::app | std::ios::binary);
    out << entry.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// The string is allocated with CoTaskMemAlloc because each WebView2 getter that returns LPWSTR
// hands it to the caller, who frees it with CoTaskMemFree. Copying size() + 1 characters includes
// the terminator. It returns null when allocation fails, and every caller turns that into
// E_OUTOFMEMORY.
LPWSTR co_string(const std::wstring& s) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (p) std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
    return p;
}

using webview2_test_log::hex;

// ---- running work later on the UI thread -------------------------------------

constexpr UINT kRun = WM_APP + 7;

// From the test (posted to this window, class "VelmoraTestRuntimePost"):
// Tab (wparam 1) or Shift+Tab (2) past the page's end, as "tab" does.
constexpr UINT kTabOut = WM_APP + 8;
// Each Controller constructor replaces this, so a kTabOut posted from outside reaches only the
// newest controller. Close and the destructor set it back to null, after which kTabOut is ignored.
std::function<void(int)> g_tab_out;  // the newest controller's

// Window procedure of the message-only window. kTabOut is posted by the test process and carries
// the reason in wparam. kRun carries a closure allocated by post. Anything else goes to the
// default procedure.
LRESULT CALLBACK post_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kTabOut) {
        if (g_tab_out) g_tab_out(static_cast<int>(wparam));
        return 0;
    }
    if (message == kRun) {
        // lparam is the std::function that post allocated with new. This message owns it: it runs
        // it once and then deletes it.
        auto* fn = reinterpret_cast<std::function<void()>*>(lparam);
        (*fn)();
        delete fn;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A message-only window of the thread that created the environment.
void post(std::function<void()> fn) {
    // The window is created on the first call to post, so it belongs to whichever thread posts
    // first; normally that is the thread that created the environment. PostMessage queues to the
    // window's thread, so all deferred work runs in that thread's message loop. HWND_MESSAGE makes
    // the window invisible and keeps broadcasts away from it. The static initialiser runs once, so
    // the class is registered once.
    static HWND window = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = post_proc;
        c.hInstance = g_module;
        c.lpszClassName = L"VelmoraTestRuntimePost";
        RegisterClassW(&c);
        return CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
    }();
    // PostMessageW returns at once, and the closure runs only when the owning thread next
    // dispatches messages. This is how events stay out of the calls that caused them. Closures run
    // in the order they were posted.
    PostMessageW(window, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// ---- the browser process ------------------------------------------------------

// The environment's browser process when VL_TEST_WEBVIEW2_BROWSER asks for
// one: started once, ended with the host through a job.
struct Browser {
    // Kept open for the host's lifetime so end_browser_later can terminate the process and wait
    // for it.
    HANDLE process = nullptr;
    // 0 means no browser process: the variable was unset or CreateProcessW failed.
    // get_BrowserProcessId then answers E_NOTIMPL.
    DWORD pid = 0;
};

// The static is built on the first call and reused afterwards. The first call comes from a
// successful environment creation; later calls, including the one on end_browser_later's thread,
// only read it.
Browser& browser() {
    static Browser b = [] {
        Browser made;
        if (!env(L"VL_TEST_WEBVIEW2_BROWSER")) return made;
        // The job handle is never closed here, so the job lives until the host process exits.
        // KILL_ON_JOB_CLOSE then ends rundll32, even if the host is killed.
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        wchar_t dll[MAX_PATH], system[MAX_PATH];
        GetModuleFileNameW(g_module, dll, MAX_PATH);
        GetSystemDirectoryW(system, MAX_PATH);
        const std::wstring program = std::wstring(system) + L"\\rundll32.exe";
        // The command runs rundll32 with "<this dll>",VlTestBrowserMain, which loads this same DLL
        // in a new process and calls the exported entry below. That entry only sleeps.
        std::wstring line = L"\"" + program + L"\" \"" + dll + L"\",VlTestBrowserMain";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // The process starts suspended so it can be placed in the job before running any code.
        // CREATE_NO_WINDOW keeps it from opening a console. CreateProcessW may write into the
        // command line, hence the mutable line.data(). On failure the result keeps pid 0.
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &info))
            return made;
        AssignProcessToJobObject(job, info.hProcess);  // the handle stays open: the job lives with the host
        // Resumed only after joining the job, so the process can never run outside it.
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        made.process = info.hProcess;
        made.pid = info.dwProcessId;
        // The pid is logged so tests can match it against BrowserProcessId and against the
        // "browser exited" entry.
        log_event({{"event", "browser started"}, {"pid", made.pid}});
        return made;
    }();
    return b;
}

// After a controller's Close: the browser ends a little later, as the real
// one does once its last web view is gone.
void end_browser_later() {
    // Does nothing when no browser process was started. Otherwise a detached thread is started for
    // each call; its handle is closed at once because nothing joins it.
    if (!browser().process) return;
    CloseHandle(CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            // The delay lets a host that waits for the browser after Close observe it still
            // running for a while.
            Sleep(500);
            TerminateProcess(browser().process, 0);
            // Waiting before logging means the entry appears only after the process is really
            // gone.
            WaitForSingleObject(browser().process, INFINITE);
            log_event({{"event", "browser exited"}});
            return 0;
        },
        nullptr, 0, nullptr));
}

// ---- COM plumbing -----------------------------------------------------------

template <typename I>
class Object : public I {
public:
    // iid_ names the one interface, besides IUnknown, that the base QueryInterface answers;
    // subclasses add older versions in their own overrides. The IID is held by reference, so
    // callers pass the header's global IID constants.
    explicit Object(const IID& iid) : iid_(iid) {}
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // refs_ starts at 1, so `new X` already stands for one owned reference. That is why Ref(new X,
    // false) adopts it and `*out = new X` hands it straight to the caller.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // When the count drops to 0 the object deletes itself. The virtual destructor makes that run
    // the derived class's destructor, releasing its Ref members.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    const IID& iid_;
    std::atomic<ULONG> refs_{1};
};

// An owned reference.
template <typename T>
class Ref {
public:
    Ref() = default;
    // With add false, an existing reference is adopted, as from a `new` whose count is already 1.
    // The default add true takes a new reference, as for pointers that callers pass in and keep.
    explicit Ref(T* p, bool add = true) : p_(p) {
        if (p_ && add) p_->AddRef();
    }
    // Copying adds a reference. Ref has no move constructor, so std::move of a Ref also copies,
    // which costs one AddRef and one Release.
    Ref(const Ref& o) : Ref(o.p_) {}
    // Copy-and-swap. The parameter is already a counted copy, and its destructor releases the old
    // pointer. Self-assignment and assigning a null Ref both work.
    Ref& operator=(Ref o) {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        // Null Refs release nothing.
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Handlers registered for one event, by token.
template <typename H>
class Handlers {
public:
    // Tokens start at 1 and grow per Handlers instance, so none is ever reused. The list holds a
    // reference to each handler until it is removed or cleared. A null handler or token gives
    // E_INVALIDARG and leaves the list as it was.
    HRESULT add(H* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_INVALIDARG;
        token->value = ++next_;
        list_.emplace(token->value, Ref<H>(handler));
        return S_OK;
    }
    // An unknown or already removed token erases nothing and still returns S_OK.
    HRESULT remove(EventRegistrationToken token) {
        list_.erase(token.value);
        return S_OK;
    }
    template <typename... A>
    void raise(A... args) {
        // raise works on a copy, so a handler may add or remove handlers, or drop the last outside
        // reference, without disturbing the loop. A handler removed by an earlier handler in the
        // same raise is still called this time. Calls go in token order, which is registration
        // order, and their results are ignored.
        const auto copy = list_;
        for (const auto& [token, h] : copy) h->Invoke(args...);
    }
    // Drops every handler reference. The web view and controller call this on close, so the host's
    // handlers and what they capture can be freed.
    void clear() { list_.clear(); }

private:
    std::map<__int64, Ref<H>> list_;
    __int64 next_ = 0;
};

// ---- event arguments -----------------------------------------------------------

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    // One object per hop. A redirect gets a new object with the same id and redirected set, so the
    // host can tell hops of one navigation apart.
    NavigationStartingArgs(std::wstring uri, bool user, bool redirected, UINT64 id)
        : Object(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)), user_(user),
          redirected_(redirected), id_(id) {}
    // Each call returns a fresh copy for the caller to free.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return *v = redirected_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel_ = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = id_, S_OK; }
    // ICoreWebView2NavigationStartingEventArgs: the methods this double does not need
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders **requestHeaders) override { return E_NOTIMPL; }
    // Read by navigate and frame after every handler has run, so the last put_Cancel made wins.
    bool cancelled() const { return cancel_ != FALSE; }

private:
    std::wstring uri_;
    // cancel_ starts FALSE: a navigation goes ahead unless a handler cancels it.
    BOOL user_, redirected_, cancel_ = FALSE;
    UINT64 id_;
};

// On success the status is UNKNOWN. It is CANNOT_CONNECT when nothing answered and
// OPERATION_CANCELED when a NavigationStarting handler cancelled; the id matches the starting
// event's.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : Object(IID_ICoreWebView2NavigationCompletedEventArgs), success_(success), status_(status), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return *v = success_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override { return *v = status_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = id_, S_OK; }

private:
    BOOL success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

// Arguments of NewWindowRequested. open reads handled() and new_window() after the handlers have
// run.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::wstring uri, bool user)
        : Object(IID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)), user_(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    // Only records whether a non-null web view was given; the object itself is not kept.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* w) override { return new_window_ = w != nullptr, S_OK; }
    // Always answers null, whatever put_NewWindow received.
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** w) override { return *w = nullptr, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = user_, S_OK; }
    // ICoreWebView2NewWindowRequestedEventArgs: the methods this double does not need
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures **value) override { return E_NOTIMPL; }
    // When Handled is set without a NewWindow, open drops the request. In every other case the
    // runtime loads the URL itself.
    bool handled() const { return handled_ != FALSE; }
    bool new_window() const { return new_window_; }

private:
    std::wstring uri_;
    BOOL user_;
    BOOL handled_ = FALSE;
    bool new_window_ = false;
};

// The kind comes from the number on an action file's "fail" line, cast without any range check.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
        return *v = kind_, S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// The reason is the number from a "tab" action or a kTabOut wparam. handled_ starts FALSE.
class MoveFocusArgs final : public Object<ICoreWebView2MoveFocusRequestedEventArgs> {
public:
    explicit MoveFocusArgs(COREWEBVIEW2_MOVE_FOCUS_REASON reason)
        : Object(IID_ICoreWebView2MoveFocusRequestedEventArgs), reason_(reason) {}
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* v) override { return *v = reason_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
    bool handled() const { return handled_ != FALSE; }

private:
    COREWEBVIEW2_MOVE_FOCUS_REASON reason_;
    BOOL handled_ = FALSE;
};

// The request a WebResourceRequested handler sees. Only Uri and Method are readable, and Method is
// always "GET".
class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : Object(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    // Every request this runtime makes is a GET, whatever the resource.
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* m) override { return (*m = co_string(L"GET")) ? S_OK : E_OUTOFMEMORY; }
    // ICoreWebView2WebResourceRequest: the methods this double does not need
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream **content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream *content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders **headers) override { return E_NOTIMPL; }

private:
    std::wstring uri_;
};

// Made by Environment::CreateWebResourceResponse. The stream is held by a Ref that adds a
// reference, so it lives as long as the response. The headers are kept only as the raw string for
// the log.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : Object(IID_ICoreWebView2WebResourceResponse), content_(content), status_(status), reason_(std::move(reason)),
          headers_(std::move(headers)) {}
    // Returns the same stream each time with a new reference; it may be null when the host gave no
    // content.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** c) override {
        *c = content_.get();
        if (*c) (*c)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* s) override { return *s = status_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* r) override { return (*r = co_string(reason_)) ? S_OK : E_OUTOFMEMORY; }
    // ICoreWebView2WebResourceResponse: the methods this double does not need
    HRESULT STDMETHODCALLTYPE put_Content(IStream *content) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders **headers) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) override { return E_NOTIMPL; }
    // What the browser would do with the response: read all of its body.
    json describe() const {
        // Stays empty when the response has no content.
        std::string body;
        if (content_) {
            LARGE_INTEGER zero{};
            // Rewinds first, so the whole body is read whatever position the host left the stream
            // at.
            content_->Seek(zero, STREAM_SEEK_SET, nullptr);
            char buf[4096];
            ULONG got = 0;
            while (SUCCEEDED(content_->Read(buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
        }
        // The body is logged as lower-case hex so that binary bytes survive in the JSON line;
        // tests spell their expected bytes with the same function. Bytes 'A' and '\n' give "410a".
        return {{"status", status_}, {"reason", narrow(reason_)}, {"headers", narrow(headers_)}, {"body_hex", hex(body)}};
    }

private:
    Ref<IStream> content_;
    int status_;
    std::wstring reason_, headers_;
};

// One object per filtered URL. The request is created with its count of 1 and adopted, and the
// response stays null until a handler puts one.
class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceRequestedArgs(std::wstring uri)
        : Object(IID_ICoreWebView2WebResourceRequestedEventArgs), request_(new Request(std::move(uri)), false) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** r) override {
        *r = request_.get();
        (*r)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** r) override {
        *r = response_.get();
        // Answers null when no handler has set a response yet.
        if (*r) (*r)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
        // The Ref adds a reference for the host's response. The assignment releases any earlier
        // one, and a null put clears it.
        response_ = Ref<ICoreWebView2WebResourceResponse>(r);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
        // Always reports DOCUMENT, even for subresource, frame and new-window loads.
        return *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, S_OK;
    }
    // ICoreWebView2WebResourceRequestedEventArgs: the methods this double does not need
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return E_NOTIMPL; }
    // Only responses this runtime made can be read back.
    Response* response() const { return static_cast<Response*>(response_.get()); }

private:
    // Adopted from its `new` in the constructor.
    Ref<Request> request_;
    // load reads this through response(), which casts it to this runtime's Response type.
    Ref<ICoreWebView2WebResourceResponse> response_;
};

// A deferral: what the handler started finishes when Complete is called,
// from the loop, never inside the call.
class Deferral final : public Object<ICoreWebView2Deferral> {
public:
    // done_ holds the work to run once the deferral completes.
    explicit Deferral(std::function<void()> done) : Object(IID_ICoreWebView2Deferral), done_(std::move(done)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (!done_) return E_UNEXPECTED;  // completed twice
        // std::exchange empties done_ before posting, so a second Complete sees an empty function
        // and fails. The posted work runs in a later loop turn.
        post(std::exchange(done_, nullptr));
        return S_OK;
    }

private:
    std::function<void()> done_;
};

// PermissionRequested: State starts at DEFAULT (the runtime's own prompt)
// and SavesInProfile at TRUE, as the header documents; with a deferral the
// answer is read when it completes.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs3> {
public:
    // One object per "permission" action. The defaults set below are what the log shows when no
    // handler changes them.
    PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
        : Object(IID_ICoreWebView2PermissionRequestedEventArgs3), uri_(std::move(uri)), kind_(kind) {}
    // The v3 interface derives from the two older ones, so they get the same pointer. Anything
    // else goes to the base, which answers v3 and IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out && (IsEqualIID(riid, IID_ICoreWebView2PermissionRequestedEventArgs) ||
                    IsEqualIID(riid, IID_ICoreWebView2PermissionRequestedEventArgs2))) {
            *out = static_cast<ICoreWebView2PermissionRequestedEventArgs3*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* k) override { return *k = kind_, S_OK; }
    // Every permission request this runtime makes reports itself as user-initiated.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* s) override { return *s = state_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE s) override { return state_ = s, S_OK; }
    // Only one deferral is allowed per request; a second call gives E_UNEXPECTED. The deferral's
    // closure holds a reference to these arguments, so they outlive the raise until Complete.
    // finish then logs whatever state and SavesInProfile hold at that moment.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** d) override {
        if (!d) return E_POINTER;
        if (deferred_) return E_UNEXPECTED;
        deferred_ = true;
        Ref<PermissionArgs> self(this);
        *d = new Deferral([self] { self->finish(); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* v) override { return *v = saves_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL v) override { return saves_ = v, S_OK; }

    // After the handlers: now, or once the deferral completes.
    void handlers_done() {
        // Without a deferral the decision is logged right after the handlers. With one, it is
        // logged only when the deferral completes, and never if Complete is never called.
        if (!deferred_) finish();
    }

private:
    void finish() {
        // Indexed by the state's enum value: 0, 1 and 2 map to these names, and anything else logs
        // "?".
        static const char* const names[] = {"default", "allow", "deny"};
        log_event({{"event", "permission"},
                   {"uri", narrow(uri_)},
                   {"kind", static_cast<int>(kind_)},
                   {"state", state_ >= 0 && state_ <= 2 ? names[state_] : "?"},
                   {"saves_in_profile", saves_ != FALSE},
                   {"deferred", deferred_}});
    }
    std::wstring uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    // DEFAULT leaves the decision to the runtime's prompt unless a handler sets ALLOW or DENY.
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    BOOL handled_ = FALSE, saves_ = TRUE;
    bool deferred_ = false;
};

// Created by download() with the suggested path. set_path replaces it with the host's choice, then
// run, posted to the loop, writes the file and raises StateChanged once.
class DownloadOperation final : public Object<ICoreWebView2DownloadOperation> {
public:
    DownloadOperation(std::wstring uri, std::wstring path)
        : Object(IID_ICoreWebView2DownloadOperation), uri_(std::move(uri)), path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* h, EventRegistrationToken* t) override {
        return state_changed_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken t) override { return state_changed_.remove(t); }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = co_string(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* p) override { return (*p = co_string(path_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* s) override { return *s = state_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* r) override {
        return *r = reason_, S_OK;
    }
    // Zero until run, then the number of bytes actually written.
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* n) override { return *n = received_, S_OK; }
    // ICoreWebView2DownloadOperation: the methods this double does not need
    HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR *contentDisposition) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR *mimeType) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64 *totalBytesToReceive) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR *estimatedEndTime) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Cancel(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanResume(BOOL *canResume) override { return E_NOTIMPL; }

    // Called after DownloadStarting, so the file written is at the path the handler chose.
    void set_path(std::wstring path) { path_ = std::move(path); }
    // Writes `body` into the result file (all of it, or half and then the
    // network fails) and reports the end through StateChanged.
    void run(const std::string& body, bool fail) {
        // A failing download writes the first half of the body, rounded down. A name "a.txt" gives
        // a body of "a.txt\n" three times, 18 bytes, so a failure writes 9.
        const std::string written = fail ? body.substr(0, body.size() / 2) : body;
        // trunc replaces any existing file at that path.
        std::ofstream out(std::filesystem::path(path_), std::ios::binary | std::ios::trunc);
        out << written;
        out.close();
        received_ = static_cast<INT64>(written.size());
        state_ = fail ? COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED : COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
        // The interrupt reason changes only on failure and otherwise stays NONE.
        if (fail) reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED;
        log_event({{"event", fail ? "download interrupted" : "download completed"}, {"path", narrow(path_)}});
        // StateChanged carries the operation itself and null arguments; handlers read State,
        // BytesReceived and InterruptReason from it.
        state_changed_.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
    }

private:
    std::wstring uri_, path_;
    COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    INT64 received_ = 0;
    Handlers<ICoreWebView2StateChangedEventHandler> state_changed_;
};

// path_ starts as the suggested path, and a handler may replace it through put_ResultFilePath.
class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadStartingArgs(Ref<DownloadOperation> operation, std::wstring path)
        : Object(IID_ICoreWebView2DownloadStartingEventArgs), operation_(std::move(operation)), path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** o) override {
        *o = operation_.get();
        (*o)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel_ = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* p) override { return (*p = co_string(path_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR p) override {
        // A null path is refused and the previous path is kept.
        if (!p) return E_INVALIDARG;
        path_ = p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
    // ICoreWebView2DownloadStartingEventArgs: the methods this double does not need
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return E_NOTIMPL; }
    bool cancelled() const { return cancel_ != FALSE; }
    bool handled() const { return handled_ != FALSE; }
    const std::wstring& path() const { return path_; }

private:
    Ref<DownloadOperation> operation_;
    std::wstring path_;
    BOOL cancel_ = FALSE, handled_ = FALSE;
};

// Name and Label both return the same string. The command id is set by ContextMenuItems::add.
class ContextMenuItem final : public Object<ICoreWebView2ContextMenuItem> {
public:
    ContextMenuItem(std::wstring name, INT32 id) : Object(IID_ICoreWebView2ContextMenuItem), name_(std::move(name)), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return (*v = co_string(name_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* v) override { return (*v = co_string(name_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_CommandId(INT32* v) override { return *v = id_, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* v) override {
        return *v = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND, S_OK;
    }
    // ICoreWebView2ContextMenuItem: the methods this double does not need
    HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Icon(IStream **value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsEnabled(BOOL value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsChecked(BOOL value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection **value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken token) override { return E_NOTIMPL; }
    const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
    INT32 id_;
};

// The collection a ContextMenuRequested handler edits. It supports reading and removal but not
// insertion.
class ContextMenuItems final : public Object<ICoreWebView2ContextMenuItemCollection> {
public:
    ContextMenuItems() : Object(IID_ICoreWebView2ContextMenuItemCollection) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* v) override { return *v = static_cast<UINT32>(items_.size()), S_OK; }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** v) override {
        if (i >= items_.size()) return E_INVALIDARG;
        *v = items_[i].get();
        (*v)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
        if (i >= items_.size()) return E_INVALIDARG;
        // Later items move down one index, but each keeps the command id it was given when added.
        items_.erase(items_.begin() + i);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem* v) override {
        return E_NOTIMPL;  // only the runtime's own items here
    }
    // The id is the item's 1-based position when added: "copy,paste" gives copy 1 and paste 2.
    void add(const std::wstring& name) { items_.emplace_back(new ContextMenuItem(name, static_cast<INT32>(items_.size() + 1)), false); }
    // Names in the current order, after any removals made by handlers; this is what the log
    // reports as shown.
    json names() const {
        json out = json::array();
        for (const auto& item : items_) out.push_back(narrow(item->name()));
        return out;
    }

private:
    std::vector<Ref<ContextMenuItem>> items_;
};

// Shares its collection with context_menu(), so removals made through these arguments are what the
// log shows.
class ContextMenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgs> {
public:
    explicit ContextMenuArgs(Ref<ContextMenuItems> items)
        : Object(IID_ICoreWebView2ContextMenuRequestedEventArgs), items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** v) override {
        *v = items_.get();
        (*v)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
    // ICoreWebView2ContextMenuRequestedEventArgs: the methods this double does not need
    HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget **value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Location(POINT *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32 value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32 *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral **deferral) override { return E_NOTIMPL; }
    bool handled() const { return handled_ != FALSE; }

private:
    Ref<ContextMenuItems> items_;
    BOOL handled_ = FALSE;
};

// A key press the runtime's window received, as AcceleratorKeyPressed
// reports it (with ICoreWebView2AcceleratorKeyPressedEventArgs2's switch).
class KeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs2> {
public:
    explicit KeyArgs(UINT key) : Object(IID_ICoreWebView2AcceleratorKeyPressedEventArgs2), key_(key) {}
    // The v2 interface derives from the first, so both give the same pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out && IsEqualIID(riid, IID_ICoreWebView2AcceleratorKeyPressedEventArgs)) {
            *out = static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs2*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* v) override {
        // Every reported press is a key-down; no key-up is ever raised.
        return *v = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* v) override { return *v = key_, S_OK; }
    // Only the low-order repeat count, 1, is set in the lParam.
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* v) override { return *v = 1, S_OK; }
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* v) override {
        *v = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, FALSE, FALSE, FALSE, FALSE};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled_ = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsBrowserAcceleratorKeyEnabled(BOOL* v) override { return *v = browser_key_, S_OK; }
    // browser_key_ starts TRUE. A handler can turn it off to stop the runtime acting on the key
    // without marking the key handled.
    HRESULT STDMETHODCALLTYPE put_IsBrowserAcceleratorKeyEnabled(BOOL v) override { return browser_key_ = v, S_OK; }
    bool handled() const { return handled_ != FALSE; }
    bool browser_key() const { return browser_key_ != FALSE; }

private:
    UINT key_;
    BOOL handled_ = FALSE, browser_key_ = TRUE;
};

// ---- settings --------------------------------------------------------------------

#define VL_SETTING(name)                                                 \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* v) override {             \
        *v = value(#name);                                               \
        return S_OK;                                                     \
    }                                                                    \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {              \
        values_[#name] = v;                                              \
        log_event({{"event", "setting"}, {"name", #name}, {"value", v != FALSE}}); \
        return S_OK;                                                     \
    }

// Answers all three settings interfaces with one object. Every put is stored and logged, and every
// get reads back through value().
class Settings final : public Object<ICoreWebView2Settings3> {
public:
    Settings() : Object(IID_ICoreWebView2Settings3) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Settings3 derives from the two older interfaces, so they share this pointer.
        if (out && (IsEqualIID(riid, IID_ICoreWebView2Settings) || IsEqualIID(riid, IID_ICoreWebView2Settings2))) {
            *out = static_cast<ICoreWebView2Settings3*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    // Each VL_SETTING line expands to a get that reads value() and a put that stores and logs. The
    // macro's argument spelling is the map key, which is why WebView looks settings up by these
    // exact strings.
    VL_SETTING(AreBrowserAcceleratorKeysEnabled)
    // ICoreWebView2Settings2: the methods this double does not need
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* userAgent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR userAgent) override { return E_NOTIMPL; }
    // Only the settings listed with VL_SETTING exist; the others in the interfaces answer
    // E_NOTIMPL.
    VL_SETTING(IsScriptEnabled)
    VL_SETTING(IsWebMessageEnabled)
    VL_SETTING(AreDefaultScriptDialogsEnabled)
    VL_SETTING(IsStatusBarEnabled)
    VL_SETTING(AreDevToolsEnabled)
    VL_SETTING(AreDefaultContextMenusEnabled)
    VL_SETTING(AreHostObjectsAllowed)
    VL_SETTING(IsZoomControlEnabled)
    VL_SETTING(IsBuiltInErrorPageEnabled)

    BOOL value(const char* name) const {
        // A name that was never put reads TRUE.
        auto it = values_.find(name);
        return it == values_.end() ? TRUE : it->second;  // every setting defaults to on
    }
    // Holds only the values that were put, keyed by setting name.
    std::map<std::string, BOOL> values_;
};

// ---- the cookie store -----------------------------------------------------------

// The profile's cookies, UI thread only. Every change is logged; fetches
// send the cookies whose domain is the URL's host.
struct StoredCookie {
    // path defaults to "/". A cookie's identity in the store is name, domain and path together.
    std::wstring name, value, domain, path = L"/";
    double expires = -1;  // -1: a session cookie
    BOOL http_only = FALSE, secure = FALSE;
    // LAX unless put_SameSite changes it.
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND same_site = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
};
// One store per process, shared by every CookieManager and so by every web view. It lasts until
// the process exits.
std::vector<StoredCookie>& cookie_store() {
    static std::vector<StoredCookie> store;
    return store;
}

// A null out pointer gives E_POINTER, and a failed allocation gives E_OUTOFMEMORY with the out
// pointer null.
HRESULT copy_out(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    return (*out = co_string(s)) ? S_OK : E_OUTOFMEMORY;
}

// Holds its own copy of the cookie. Changing a Cookie alters the store only when it is passed to
// AddOrUpdateCookie.
class Cookie final : public Object<ICoreWebView2Cookie> {
public:
    explicit Cookie(StoredCookie c) : Object(IID_ICoreWebView2Cookie), c_(std::move(c)) {}
    const StoredCookie& data() const { return c_; }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return copy_out(c_.name, v); }
    HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* v) override { return copy_out(c_.value, v); }
    HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR v) override {
        // A null value is stored as an empty string.
        c_.value = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* v) override { return copy_out(c_.domain, v); }
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* v) override { return copy_out(c_.path, v); }
    HRESULT STDMETHODCALLTYPE get_Expires(double* v) override {
        *v = c_.expires;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Expires(double v) override {
        c_.expires = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* v) override {
        *v = c_.http_only;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL v) override {
        c_.http_only = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* v) override {
        *v = c_.same_site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND v) override {
        c_.same_site = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* v) override {
        *v = c_.secure;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL v) override {
        c_.secure = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* v) override {
        *v = c_.expires == -1 ? TRUE : FALSE;
        return S_OK;
    }

private:
    StoredCookie c_;
};

class CookieList final : public Object<ICoreWebView2CookieList> {
public:
    // A snapshot of the matching cookies, taken when GetCookies ran. Later changes to the store do
    // not show in it.
    explicit CookieList(std::vector<StoredCookie> list) : Object(IID_ICoreWebView2CookieList), list_(std::move(list)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT* count) override {
        *count = static_cast<UINT>(list_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie** cookie) override {
        if (index >= list_.size()) return E_INVALIDARG;
        *cookie = new Cookie(list_[index]);
        return S_OK;
    }

private:
    std::vector<StoredCookie> list_;
};

json cookie_json(const StoredCookie& c) {
    // sameSite is logged as the enum's integer value.
    return {{"name", narrow(c.name)},         {"value", narrow(c.value)},     {"domain", narrow(c.domain)},
            {"path", narrow(c.path)},         {"session", c.expires == -1},   {"httpOnly", c.http_only != FALSE},
            {"secure", c.secure != FALSE},    {"sameSite", static_cast<int>(c.same_site)}};
}

// The host of an http(s) URL, as the store matches domains.
std::wstring url_host(const std::wstring& url) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return {};
    return std::wstring(host, parts.dwHostNameLength);
}

std::vector<StoredCookie> cookies_for(const std::wstring& url) {
    std::vector<StoredCookie> out;
    const std::wstring host = url_host(url);
    for (const auto& c : cookie_store())
        if (!host.empty() && c.domain == host) out.push_back(c);
    return out;
}

// AddOrUpdateCookie and the deletions report no completion (as in the
// real runtime): they take effect at once here, and GetCookies answers
// from the loop.
class CookieManager final : public Object<ICoreWebView2CookieManager> {
public:
    // get_CookieManager makes a new manager on each call; all of them work on the same
    // process-wide store.
    CookieManager() : Object(IID_ICoreWebView2CookieManager) {}
    HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                           ICoreWebView2Cookie** cookie) override {
        if (!name || !value || !domain || !cookie) return E_INVALIDARG;
        StoredCookie c;
        c.name = name;
        c.value = value;
        c.domain = domain;
        // A null path becomes "/".
        c.path = path ? path : L"/";
        *cookie = new Cookie(std::move(c));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie* source, ICoreWebView2Cookie** cookie) override {
        if (!source || !cookie) return E_INVALIDARG;
        *cookie = new Cookie(static_cast<Cookie*>(source)->data());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) override {
        if (!uri || !handler) return E_INVALIDARG;
        Ref<ICoreWebView2GetCookiesCompletedHandler> done(handler);
        const std::wstring url = uri;
        // The handler is referenced and called on the loop, and the snapshot is taken only then. A
        // cookie added after GetCookies but before that loop turn is included.
        post([done, url] {
            const auto list = cookies_for(url);
            log_event({{"event", "GetCookies"}, {"uri", narrow(url)}, {"count", list.size()}});
            Ref<CookieList> result(new CookieList(list), false);
            done->Invoke(S_OK, result.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override {
        if (!cookie) return E_INVALIDARG;
        // The cookie is cast directly to this runtime's Cookie and copied into the store.
        const StoredCookie c = static_cast<Cookie*>(cookie)->data();
        auto& store = cookie_store();
        // A cookie with the same name, domain and path is replaced, and the new one goes to the
        // end of the store.
        store.erase(std::remove_if(store.begin(), store.end(),
                                   [&](const StoredCookie& o) {
                                       return o.name == c.name && o.domain == c.domain && o.path == c.path;
                                   }),
                    store.end());
        store.push_back(c);
        json entry = cookie_json(c);
        entry["event"] = "AddOrUpdateCookie";
        log_event(entry);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) override {
        if (!cookie) return E_INVALIDARG;
        const StoredCookie& c = static_cast<Cookie*>(cookie)->data();
        // Deletes only the cookie with this exact path.
        return DeleteCookiesWithDomainAndPath(c.name.c_str(), c.domain.c_str(), c.path.c_str());
    }
    HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR name, LPCWSTR uri) override {
        if (!name || !uri) return E_INVALIDARG;
        // The URI is reduced to its host and any path matches. A URI that does not crack gives an
        // empty host, which matches only cookies stored with an empty domain.
        const std::wstring host = url_host(uri);
        return DeleteCookiesWithDomainAndPath(name, host.c_str(), nullptr);
    }
    HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain, LPCWSTR path) override {
        if (!name || !domain) return E_INVALIDARG;
        auto& store = cookie_store();
        const auto before = store.size();
        store.erase(std::remove_if(store.begin(), store.end(),
                                   [&](const StoredCookie& o) {
                                       // A null path matches every path. With "sid" stored on
                                       // "localhost" under both "/" and "/a", a null path deletes
                                       // 2.
                                       return o.name == name && o.domain == domain && (!path || o.path == path);
                                   }),
                    store.end());
        // "deleted" is the count removed; 0 when nothing matched.
        log_event({{"event", "DeleteCookies"}, {"name", narrow(name)}, {"domain", narrow(domain)},
                   {"deleted", before - store.size()}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteAllCookies() override {
        // Empties the store for every web view of the process.
        cookie_store().clear();
        log_event({{"event", "DeleteAllCookies"}});
        return S_OK;
    }
};

// ---- the network ------------------------------------------------------------

struct Fetched {
    // The HTTP status of the answer. load also returns 0 when it did not fetch over HTTP.
    int status = 0;
    // Empty when the answer had no Location header.
    std::wstring location;
};

// One GET without following redirects; nullopt when nothing answered.
std::optional<Fetched> fetch(const std::wstring& url) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256], path[2048], extra[2048];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 2048;
    // A URL that does not crack, or whose parts overflow these buffers, gives nullopt, as if
    // nothing had answered.
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return std::nullopt;
    std::wstring name(host, parts.dwHostNameLength);
    // The browser resolves localhost names itself, to the loopback address.
    if (name == L"localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, L".localhost") == 0))
        name = L"127.0.0.1";
    std::wstring target = std::wstring(path, parts.dwUrlPathLength) + std::wstring(extra, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";
    std::optional<Fetched> result;
    // No proxy, so loopback requests go straight to the local test server.
    HINTERNET session = WinHttpOpen(L"VelmoraTestRuntime", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    // The port comes from the URL, or the scheme's default when none is given.
    HINTERNET connection = session ? WinHttpConnect(session, name.c_str(), parts.nPort, 0) : nullptr;
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", target.c_str(), nullptr, nullptr, nullptr,
                                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
                                   : nullptr;
    if (request) {
        // The timeouts are resolve, connect and send at 5 s each and receive at 10 s. A dead
        // server fails the fetch within seconds rather than blocking the UI thread, on which this
        // runs.
        WinHttpSetTimeouts(request, 5000, 5000, 5000, 10000);
        DWORD off = WINHTTP_DISABLE_REDIRECTS;
        // Redirects are not followed, so a 3xx reaches the caller and navigate can raise
        // NavigationStarting for the Location itself.
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
        // The store's cookies for the host, as the browser sends them.
        std::wstring cookie_header;
        for (const auto& c : cookies_for(url))
            cookie_header += (cookie_header.empty() ? L"Cookie: " : L"; ") + c.name + L"=" + c.value;
        if (!cookie_header.empty())
            WinHttpAddRequestHeaders(request, cookie_header.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
        // If sending or receiving fails, result stays empty and the caller sees nullopt.
        if (WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(request, nullptr)) {
            Fetched f;
            DWORD status = 0, size = sizeof status;
            WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                                nullptr);
            f.status = static_cast<int>(status);
            wchar_t location[2048];
            // size is in bytes. On success it holds the value's length without the terminator, so
            // dividing by sizeof(wchar_t) gives the number of characters.
            size = sizeof location;
            if (WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, nullptr, location, &size, nullptr))
                f.location.assign(location, size / sizeof(wchar_t));
            char buf[4096];
            DWORD got = 0;
            // The body is read and thrown away so the exchange completes; only the status and
            // Location matter.
            while (WinHttpReadData(request, buf, sizeof buf, &got) && got > 0) {
            }
            result = f;
        }
    }
    // Closed from the innermost handle outward, skipping any that were never opened.
    for (HINTERNET h : {request, connection, session})
        if (h) WinHttpCloseHandle(h);
    return result;
}

// A prefix longer than s compares unequal, so the result is false.
bool starts_with(const std::wstring& s, const std::wstring& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "host:port" of an http URL.
std::wstring authority(const std::wstring& url) {
    const auto start = url.find(L"://");
    if (start == std::wstring::npos) return {};
    const auto end = url.find(L'/', start + 3);
    return url.substr(start + 3, end == std::wstring::npos ? std::wstring::npos : end - start - 3);
}

// The filter's glob: '*' any run, '?' one character.
bool glob_match(const wchar_t* pattern, const wchar_t* text) {
    if (!*pattern) return !*text;
    if (*pattern == L'*') return glob_match(pattern + 1, text) || (*text && glob_match(pattern, text + 1));
    return *text && (*pattern == L'?' || *pattern == *text) && glob_match(pattern + 1, text + 1);
}

// ---- the web view ------------------------------------------------------------------

// Up to ICoreWebView2_11 (downloads, context menus); the program's queries
// for newer interfaces fail, as with an older runtime.
class WebView final : public Object<ICoreWebView2_11> {
public:
    // The settings object is created here with its count adopted, and it lives as long as the
    // view.
    WebView() : Object(IID_ICoreWebView2_11), settings_(new Settings, false) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Every earlier ICoreWebView2 version gets the same pointer, since each derives from the
        // one before. ICoreWebView2_12 and later fall through to the base and get E_NOINTERFACE.
        static const IID* const older[] = {&IID_ICoreWebView2,   &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                                           &IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,
                                           &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                                           &IID_ICoreWebView2_10};
        for (const IID* iid : older)
            if (out && IsEqualIID(riid, *iid)) {
                *out = static_cast<ICoreWebView2_11*>(this);
                AddRef();
                return S_OK;
            }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                      EventRegistrationToken* t) override {
        return permission_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override { return permission_.remove(t); }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
        return download_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override { return download_.remove(t); }
    HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return context_menu_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken t) override {
        return context_menu_.remove(t);
    }

    // Always the same Settings object, so puts made through one pointer are seen through any
    // other.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** s) override {
        *s = settings_.get();
        (*s)->AddRef();
        return S_OK;
    }
    // Empty until a navigation completes successfully. Cancelled and failed navigations leave it
    // unchanged.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return (*uri = co_string(source_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        // After close or with a null URI, nothing is logged and E_INVALIDARG is returned.
        if (closed_ || !uri) return E_INVALIDARG;
        log_event({{"event", "Navigate"}, {"uri", narrow(uri)}});
        // The server's page has a beforeunload handler: it runs before
        // NavigationStarting, and "Stay" drops the navigation without any
        // event.
        if (const auto answer = beforeunload_answer()) {
            // The answer is logged whether the host stays or leaves.
            log_event({{"event", "beforeunload"}, {"answer", *answer}});
            // Only the word "stay" keeps the page. Any other word, "leave" included, lets the
            // navigation go on.
            if (*answer == "stay") return S_OK;
        }
        // Posted, so Navigate returns S_OK before NavigationStarting is raised.
        start_navigation(uri, true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return starting_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override { return starting_.remove(t); }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                          EventRegistrationToken* t) override {
        return frame_starting_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override {
        return frame_starting_.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                      EventRegistrationToken* t) override {
        return completed_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override { return completed_.remove(t); }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return new_window_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override { return new_window_.remove(t); }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return resource_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override { return resource_.remove(t); }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        return process_failed_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return process_failed_.remove(t); }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        // A null pattern gives E_INVALIDARG. Otherwise patterns are tried in the order added, and
        // duplicates are kept.
        if (!uri) return E_INVALIDARG;
        // The resource context is only logged; filtering looks at the URL alone.
        filters_.emplace_back(uri);
        log_event({{"event", "filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (closed_ || !script) return E_INVALIDARG;
        // The script is acted on at once, and a navigation it starts is posted before the
        // completion. Because of that order, NavigationStarting and NavigationCompleted both reach
        // the host before its ExecuteScript handler.
        run_script(narrow(script));
        Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
        // The result is always the JSON text "null"; a null handler is allowed and gets nothing.
        if (done) post([done] { done->Invoke(S_OK, L"null"); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        log_event({{"event", "Reload"}});
        // Without a loaded page only the log entry is written. Otherwise the current page is
        // loaded again as a user navigation, and the posted navigate returns early if the view has
        // closed.
        if (!source_.empty()) start_navigation(source_, true);
        return S_OK;
    }
    // ICoreWebView2: the methods this double does not need
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler *handler) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream *imageStream, ICoreWebView2CapturePreviewCompletedHandler *handler) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler *handler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *handler) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
        // Without a browser process, BrowserProcessId is E_NOTIMPL.
        if (!browser().pid) return E_NOTIMPL;
        *value = browser().pid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL *canGoBack) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL *canGoForward) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver **receiver) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR *title) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT *object) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL *containsFullScreenElement) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    // ICoreWebView2_2: the methods this double does not need
    HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest *request) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** cookieManager) override {
        if (!cookieManager) return E_POINTER;
        *cookieManager = new CookieManager;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment **environment) override { return E_NOTIMPL; }
    // ICoreWebView2_3: the methods this double does not need
    HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler *handler) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL *isSuspended) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) override { return E_NOTIMPL; }
    // ICoreWebView2_4: the methods this double does not need
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override { return E_NOTIMPL; }
    // ICoreWebView2_5: the methods this double does not need
    HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(ICoreWebView2ClientCertificateRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    // ICoreWebView2_6: the methods this double does not need
    HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow(void) override { return E_NOTIMPL; }
    // ICoreWebView2_7: the methods this double does not need
    HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR ResultFilePath, ICoreWebView2PrintSettings *printSettings, ICoreWebView2PrintToPdfCompletedHandler *handler) override { return E_NOTIMPL; }
    // ICoreWebView2_8: the methods this double does not need
    HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(ICoreWebView2IsDocumentPlayingAudioChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL *value) override { return E_NOTIMPL; }
    // ICoreWebView2_9: the methods this double does not need
    HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler *handler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT *value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT value) override { return E_NOTIMPL; }
    // ICoreWebView2_10: the methods this double does not need
    HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken token) override { return E_NOTIMPL; }
    // ICoreWebView2_11: the methods this double does not need
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *handler) override { return E_NOTIMPL; }

    // The controller's zoom, which the user changes from the page.
    std::function<void(double)> user_zoom;
    // A key the user presses in the page ("F5", "ctrl+shift+R"): the
    // controller reports it to the host first.
    std::function<void(const std::wstring&)> user_key;

    // What the runtime does with a browser key nobody took, when its
    // browser keys are on: reload, the find bar, the print dialog.
    void browser_key(bool ctrl, bool shift, UINT key) {
        // Nothing happens after close, or when the host turned AreBrowserAcceleratorKeysEnabled
        // off.
        if (closed_ || !settings_->value("AreBrowserAcceleratorKeysEnabled")) return;
        if (key == VK_F5 || (ctrl && key == 'R')) {
            // Shift only changes the log text. "ctrl+shift+R" logs "reload without cache" and then
            // reloads just as F5 does.
            log_event({{"event", shift ? "reload without cache" : "Reload"}});
            if (!source_.empty()) start_navigation(source_, true);
        } else if (ctrl && !shift && key == 'F') {
            log_event({{"event", "find bar"}});
        } else if (ctrl && !shift && key == 'P') {
            log_event({{"event", "print dialog"}});
        }
    }
    std::function<void(COREWEBVIEW2_MOVE_FOCUS_REASON)> tab_out;

    // After this, every entry point of the view returns early. Posted closures still hold
    // references to the view; they find closed_ set and do nothing.
    void close() {
        closed_ = true;
        // Clearing drops the references to the host's handlers, so they can be freed even while
        // the controller still holds the view.
        for (auto* h : {&starting_, &frame_starting_}) h->clear();
        completed_.clear();
        new_window_.clear();
        resource_.clear();
        process_failed_.clear();
        permission_.clear();
        download_.clear();
        context_menu_.clear();
    }

private:
    // The user's answer to the page's leave/stay question, while a page off
    // the asset host is shown: the first word of the file named by
    // VL_TEST_WEBVIEW2_BEFOREUNLOAD, read at each navigation; nothing
    // without that file (a page without a handler).
    std::optional<std::string> beforeunload_answer() const {
        // The path is read once per process, but the file is read at each navigation, so a test
        // can change the answer between them. There is no handler, and so nullopt, before any page
        // has loaded and on asset-host pages or about:blank.
        static const std::optional<std::wstring> path = env(L"VL_TEST_WEBVIEW2_BEFOREUNLOAD");
        if (!path || source_.empty() || starts_with(source_, L"http://velmora.localhost/") || source_ == L"about:blank")
            return std::nullopt;
        std::ifstream in{std::filesystem::path(*path)};
        std::string answer;
        // A missing or empty file also means no handler.
        if (!(in >> answer)) return std::nullopt;
        return answer;
    }

    void start_navigation(std::wstring uri, bool user) {
        // The id is assigned at call time, so ids follow the order of the calls that started the
        // navigations.
        const UINT64 id = ++navigation_id_;
        Ref<WebView> self(this);
        // The closure's reference keeps the view alive until the navigation runs. The first hop
        // always has redirected false.
        post([self, uri, user, id] { self->navigate(uri, user, false, id); });
    }

    void complete(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id) {
        // Raised with the same id as the navigation's starting event.
        Ref<NavigationCompletedArgs> args(new NavigationCompletedArgs(success, status, id), false);
        completed_.raise(static_cast<ICoreWebView2*>(this), args.get());
    }

    // One top-level navigation, or one hop of it after a redirect.
    void navigate(const std::wstring& uri, bool user, bool redirected, UINT64 id) {
        // Navigations posted before close, and redirect hops after it, stop here without raising
        // any event.
        if (closed_) return;
        Ref<NavigationStartingArgs> args(new NavigationStartingArgs(uri, user, redirected, id), false);
        starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
        // A cancelled hop completes as a failure and leaves Source unchanged.
        if (args->cancelled()) {
            log_event({{"event", "cancelled"}, {"uri", narrow(uri)}, {"redirected", redirected}});
            return complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
        }
        log_event({{"event", "navigation"}, {"uri", narrow(uri)}, {"redirected", redirected}, {"user", user}});
        // The result is nullopt only when nothing answered. Status 0 means the page was not
        // fetched over HTTP; other statuses come from the server or a handler's response.
        const std::optional<Fetched> loaded = load(uri, "page");
        // A 3xx with a Location starts the next hop recursively, keeping the user flag and the id.
        // A 302 to /b raises NavigationStarting for /b with IsRedirected set, and then fetches /b.
        // A 3xx without a Location completes for the original URL.
        if (loaded && loaded->status >= 300 && loaded->status < 400 && !loaded->location.empty())
            return navigate(loaded->location, user, true, id);
        // Only a missing answer fails. Any answer, a 404 included, completes successfully.
        if (!loaded) return complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, id);
        // Source is updated before the completion is raised, so NavigationCompleted handlers
        // already read the new URL.
        source_ = uri;
        complete(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
        // Each flag is set before its actions run, so every action file is read at most once. The
        // actions are posted, so they start after this navigation's completion has been raised.
        if (!actions_run_ && !starts_with(uri, L"http://velmora.localhost/")) {
            actions_run_ = true;
            run_actions(L"VL_TEST_WEBVIEW2_ACTIONS");
        }
        if (!start_actions_run_ && starts_with(uri, L"http://velmora.localhost/")) {
            start_actions_run_ = true;
            run_actions(L"VL_TEST_WEBVIEW2_START_ACTIONS");
        }
    }

    // What a document load asks of the network: the filtered URLs go to
    // WebResourceRequested first. A status of 0 stands for a page that is
    // not fetched over http (file:, data:, about:).
    std::optional<Fetched> load(const std::wstring& uri, const char* what) {
        // Only the first matching filter counts. After it the loop breaks, whether or not a
        // handler answered.
        for (const auto& filter : filters_) {
            if (!glob_match(filter.c_str(), uri.c_str())) continue;
            Ref<ResourceRequestedArgs> args(new ResourceRequestedArgs(uri), false);
            resource_.raise(static_cast<ICoreWebView2*>(this), args.get());
            // A response is read back only when it is this runtime's Response, as made by
            // CreateWebResourceResponse.
            if (Response* response = args->response()) {
                json entry = response->describe();
                entry["event"] = "served";
                entry["uri"] = narrow(uri);
                entry["for"] = what;
                log_event(entry);
                Fetched f;
                // Only the status is returned, with no Location, so a 3xx served by a handler is
                // not followed.
                f.status = entry["status"];
                return f;
            }
            // An unanswered request falls through to the scheme check and the real fetch below.
            log_event({{"event", "unanswered"}, {"uri", narrow(uri)}, {"for", what}});
            break;
        }
        // file:, data:, about: and any other scheme that is not HTTP count as loaded, with status
        // 0 and nothing fetched.
        if (!starts_with(uri, L"http://") && !starts_with(uri, L"https://")) {
            log_event({{"event", "loaded without http"}, {"uri", narrow(uri)}, {"for", what}});
            return Fetched{};
        }
        auto fetched = fetch(uri);
        log_event({{"event", fetched ? "fetched" : "fetch failed"},
                   {"uri", narrow(uri)},
                   {"for", what},
                   {"status", fetched ? fetched->status : 0}});
        return fetched;
    }

    void run_script(const std::string& script) {
        static const std::regex form(R"(^window\.(location\.replace|location\.assign|vlFail)\((.*)\);$)");
        std::smatch m;
        // One JSON string; vlFail may have a second (the server's lines).
        json args = json::parse("[" + (std::regex_match(script, m, form) ? m[2].str() : std::string("x")) + "]", nullptr,
                                false);
        // vlFail accepts up to two arguments; the others accept exactly one. When the regex did
        // not match, m is empty and the parsed text is "[x]". That fails to parse, and the
        // discarded value returned is not an array, so the script counts as unknown.
        const std::size_t most = m.size() > 1 && m[1] == "vlFail" ? 2 : 1;
        bool valid = args.is_array() && !args.empty() && args.size() <= most;
        // Every argument must be a JSON string; a number or an object makes the script unknown.
        for (const auto& a : valid ? args : json::array()) valid = valid && a.is_string();
        if (!valid) {
            log_event({{"event", "script"}, {"kind", "unknown"}, {"script", script}});
            return;
        }
        const json arg = args[0];
        json entry{{"event", "script"}, {"kind", m[1].str()}, {"arg", arg}};
        // vlFail's second string is logged under "log".
        if (args.size() == 2) entry["log"] = args[1];
        log_event(entry);
        // replace and assign both start a navigation that is not user-initiated, to the decoded
        // JSON string, so escapes such as "\/" become plain characters. vlFail starts nothing.
        if (m[1] != "vlFail") start_navigation(widen(arg.get<std::string>()), false);
    }

    // The test's hostile page: navigations, frames and window requests as a
    // page's script would make them.
    void run_actions(const wchar_t* variable) {
        // The file is read when the trigger page completes. Each line is split at its first space,
        // and lines without a space are skipped.
        const auto path = env(variable);
        if (!path) return;
        std::ifstream in{std::filesystem::path(*path)};
        std::string line;
        std::vector<std::pair<std::string, std::wstring>> actions;
        while (std::getline(in, line)) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            std::wstring uri = widen(line.substr(space + 1));
            if (const auto at = uri.find(L"{page}"); at != std::wstring::npos) uri.replace(at, 6, source_);
            if (const auto at = uri.find(L"{authority}"); at != std::wstring::npos) uri.replace(at, 11, authority(source_));
            actions.emplace_back(line.substr(0, space), uri);
        }
        Ref<WebView> self(this);
        for (const auto& [kind, uri] : actions) {
            // Each action gets its own loop turn, in file order. A navigation the host starts from
            // a handler is posted behind the actions already queued. Kinds not listed here do
            // nothing. "zoom", "tab" and "key" also do nothing until a controller has set its
            // callback.
            post([self, kind = kind, uri = uri] {
                // A "navigate" action gets a fresh id and runs directly in its own turn, without a
                // further post. It is never user-initiated, and no beforeunload check is made.
                if (kind == "navigate") self->navigate(uri, false, false, ++self->navigation_id_);
                else if (kind == "frame") self->frame(uri);
                else if (kind == "open") self->open(uri, false);
                else if (kind == "click") self->open(uri, true);
                else if (kind == "request") self->load(uri, "subresource");
                else if (kind == "zoom" && self->user_zoom) self->user_zoom(_wtof(uri.c_str()));
                else if (kind == "tab" && self->tab_out)
                    self->tab_out(static_cast<COREWEBVIEW2_MOVE_FOCUS_REASON>(_wtoi(uri.c_str())));
                else if (kind == "permission") self->permission(uri);
                else if (kind == "download") self->download(uri, false);
                else if (kind == "download-fail") self->download(uri, true);
                else if (kind == "contextmenu") self->context_menu(uri);
                else if (kind == "key" && self->user_key) self->user_key(uri);
                else if (kind == "fail") self->process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(_wtoi(uri.c_str())));
            });
        }
        // Posted after every action, so the "done" entry follows all of them in the log. variable
        // is one of the string literals passed by navigate, so capturing the pointer is enough.
        post([variable] {
            log_event({{"event", std::wstring(variable) == L"VL_TEST_WEBVIEW2_ACTIONS" ? "actions done"
                                                                                      : "start actions done"}});
        });
    }

    // A process of the runtime ended; a lost browser process closes the web
    // view for good.
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        // After close nothing is raised. Other failure kinds leave the view usable.
        if (closed_) return;
        log_event({{"event", "process failed"}, {"kind", static_cast<int>(kind)}});
        Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
        process_failed_.raise(static_cast<ICoreWebView2*>(this), args.get());
        // The handlers still run first. Only a browser-process exit closes the view, after which
        // its entry points stop.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) closed_ = true;
    }

    // "<COREWEBVIEW2_PERMISSION_KIND> <requesting uri>"
    void permission(const std::wstring& line) {
        if (closed_) return;
        const auto space = line.find(L' ');
        const auto kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(_wtoi(line.substr(0, space).c_str()));
        Ref<PermissionArgs> args(new PermissionArgs(space == std::wstring::npos ? L"" : line.substr(space + 1), kind), false);
        permission_.raise(static_cast<ICoreWebView2*>(this), args.get());
        args->handlers_done();
    }

    // A download of a file the server names `name`, suggested in the
    // runtime's default folder; its bytes are the name repeated.
    void download(const std::wstring& name, bool fail) {
        if (closed_) return;
        // The temporary directory path ends with a backslash, so appending the name gives a file
        // directly inside it.
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring suggested = std::wstring(temp) + name;
        const std::wstring uri = source_ + L"files/" + name;
        Ref<DownloadOperation> operation(new DownloadOperation(uri, suggested), false);
        Ref<DownloadStartingArgs> args(new DownloadStartingArgs(operation, suggested), false);
        download_.raise(static_cast<ICoreWebView2*>(this), args.get());
        log_event({{"event", "download"},
                   {"uri", narrow(uri)},
                   {"handled", args->handled()},
                   {"cancelled", args->cancelled()},
                   {"path", narrow(args->path())}});
        // The default download UI is logged whenever no handler set Handled, even when the
        // download was cancelled.
        if (!args->handled()) log_event({{"event", "download flyout"}, {"uri", narrow(uri)}});
        // A cancelled download writes nothing and raises no StateChanged.
        if (args->cancelled()) return;
        operation->set_path(args->path());
        std::string body;
        // The body is the name and a newline three times: "a.txt" gives 18 bytes.
        for (int i = 0; i < 3; ++i) body += narrow(name) + "\n";
        // The write is posted, so StateChanged comes in a later loop turn, after the host could
        // attach its handler in DownloadStarting.
        post([operation, body, fail] { operation->run(body, fail); });
    }

    // A right click: the menu with the given entries ("copy,paste,..."), as
    // the handlers leave it, or none when default menus are off.
    void context_menu(const std::wstring& entries) {
        if (closed_) return;
        // With default menus off, no ContextMenuRequested is raised at all.
        if (!settings_->value("AreDefaultContextMenusEnabled")) {
            log_event({{"event", "context menu"}, {"shown", false}});
            return;
        }
        Ref<ContextMenuItems> items(new ContextMenuItems, false);
        std::wstringstream in(entries);
        // Split on commas in order; an empty field between two commas becomes an item with an
        // empty name.
        for (std::wstring name; std::getline(in, name, L',');) items->add(name);
        Ref<ContextMenuArgs> args(new ContextMenuArgs(items), false);
        context_menu_.raise(static_cast<ICoreWebView2*>(this), args.get());
        // The menu counts as shown unless a handler set Handled. The items are listed as the
        // handlers left them.
        log_event({{"event", "context menu"}, {"shown", !args->handled()}, {"items", items->names()}});
    }

    void frame(const std::wstring& uri) {
        // A frame navigation shares the id counter with top-level ones. It raises no completion,
        // follows no redirect, and leaves Source unchanged.
        if (closed_) return;
        Ref<NavigationStartingArgs> args(new NavigationStartingArgs(uri, false, false, ++navigation_id_), false);
        frame_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
        if (args->cancelled()) {
            log_event({{"event", "frame cancelled"}, {"uri", narrow(uri)}});
            return;
        }
        log_event({{"event", "frame navigation"}, {"uri", narrow(uri)}});
        // The load's result is ignored; only the log records it.
        load(uri, "frame");
    }

    void open(const std::wstring& uri, bool user) {
        if (closed_) return;
        Ref<NewWindowArgs> args(new NewWindowArgs(uri, user), false);
        new_window_.raise(static_cast<ICoreWebView2*>(this), args.get());
        // A handler that sets a NewWindow, with or without Handled, still gets the URL loaded here
        // by the runtime's own popup.
        if (args->handled() && !args->new_window()) {
            log_event({{"event", "new window handled"}, {"uri", narrow(uri)}});
            return;
        }
        // Unhandled: the runtime's own popup loads the URL.
        log_event({{"event", "new window opened"}, {"uri", narrow(uri)}});
        // The result is ignored; only the log records the load.
        load(uri, "new window");
    }

    Ref<Settings> settings_;
    std::wstring source_;
    // Patterns from AddWebResourceRequestedFilter. They are never removed, and load tries them in
    // order.
    std::vector<std::wstring> filters_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> starting_, frame_starting_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_;
    Handlers<ICoreWebView2DownloadStartingEventHandler> download_;
    Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_;
    // Starts at 0, so the first navigation or frame gets id 1.
    UINT64 navigation_id_ = 0;
    // Set once the ACTIONS file has been read, after the first page completed off the asset host.
    bool actions_run_ = false;
    // Set once the START_ACTIONS file has been read, after the first asset-host page completed.
    bool start_actions_run_ = false;
    // Set by close or by a browser-process failure, and never cleared.
    bool closed_ = false;
};

class Controller final : public Object<ICoreWebView2Controller> {
public:
    // The view is created here with its count adopted, and the controller holds it until
    // destroyed. The callbacks capture the raw controller pointer. The destructor clears them
    // because posted closures can keep the view alive after the controller is gone.
    explicit Controller(HWND parent) : Object(IID_ICoreWebView2Controller), parent_(parent), view_(new WebView, false) {
        view_->user_zoom = [this](double z) { set_zoom(z); };
        view_->user_key = [this](const std::wstring& spec) { press_key(spec); };
        view_->tab_out = [this](COREWEBVIEW2_MOVE_FOCUS_REASON reason) { tab_out(reason); };
        // Replaces the previous controller's hook, so kTabOut goes only to the newest controller.
        g_tab_out = [this](int reason) { tab_out(static_cast<COREWEBVIEW2_MOVE_FOCUS_REASON>(reason)); };
        // The page's window inside the parent, which takes the keyboard
        // focus on MoveFocus (class "VelmoraTestRuntimeView").
        WNDCLASSW c{};
        // A plain child window. Registering the class again for a later controller fails, and
        // CreateWindowExW then uses the class already registered.
        c.lpfnWndProc = DefWindowProcW;
        c.hInstance = g_module;
        c.lpszClassName = L"VelmoraTestRuntimeView";
        RegisterClassW(&c);
        // Created with zero size, and put_Bounds does not resize it. If the parent is destroyed
        // first, the child goes with it, hence the IsWindow checks before DestroyWindow.
        child_ = CreateWindowExW(0, c.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr, g_module,
                                 nullptr);
    }
    ~Controller() override {
        view_->user_zoom = nullptr;
        view_->user_key = nullptr;
        view_->tab_out = nullptr;
        g_tab_out = nullptr;
        if (child_ && IsWindow(child_)) DestroyWindow(child_);
    }

    // "ctrl+shift+R": the modifiers held (as GetKeyState shows them to the
    // host during the event), then the key, reported to the host; what the
    // host leaves alone goes on to the runtime's own keys.
    void press_key(const std::wstring& spec) {
        // For "ctrl+shift+R" the loop strips "ctrl" and then "shift", leaving "R" with both flags
        // set. Unknown modifiers are dropped without effect.
        if (closed_) return;
        bool ctrl = false, shift = false;
        std::wstring key = spec;
        for (std::wstring::size_type plus; (plus = key.find(L'+')) != std::wstring::npos; key = key.substr(plus + 1)) {
            const std::wstring modifier = key.substr(0, plus);
            ctrl = ctrl || modifier == L"ctrl";
            shift = shift || modifier == L"shift";
        }
        // "F5" gives VK_F5, and one character gives its upper case, so "r" gives 'R'. Any other
        // name gives 0, which is still reported.
        const UINT vk = key == L"F5" ? VK_F5 : key.size() == 1 ? static_cast<UINT>(towupper(key[0])) : 0;
        BYTE state[256] = {};
        GetKeyboardState(state);
        BYTE held[256];
        std::copy(state, state + 256, held);
        // The high bit, 0x80, marks a key as down. The modifiers not named are forced up, whatever
        // was really held.
        held[VK_CONTROL] = ctrl ? 0x80 : 0;
        held[VK_SHIFT] = shift ? 0x80 : 0;
        // SetKeyboardState changes only this thread's key state. It is changed for the duration of
        // the event, so the host's GetKeyState sees the modifiers, and is restored right after.
        SetKeyboardState(held);
        Ref<KeyArgs> args(new KeyArgs(vk), false);
        accelerator_.raise(static_cast<ICoreWebView2Controller*>(this), args.get());
        SetKeyboardState(state);
        log_event({{"event", "key"},
                   {"key", narrow(spec)},
                   {"handled", args->handled()},
                   {"browser_key", args->browser_key()}});
        // The runtime acts only when no handler set Handled and IsBrowserAcceleratorKeyEnabled was
        // left on. browser_key then checks the settings as well.
        if (!args->handled() && args->browser_key()) view_->browser_key(ctrl, shift, vk);
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return *v = visible_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        visible_ = v;
        // Only recorded and logged; visibility of the child window is not changed.
        log_event({{"event", "visible"}, {"value", v != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* b) override { return *b = bounds_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT b) override {
        // Only recorded and logged; the child window keeps its size.
        bounds_ = b;
        log_event({{"event", "bounds"}, {"left", b.left}, {"top", b.top}, {"right", b.right}, {"bottom", b.bottom}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        // After Close the call fails and focus does not move.
        if (closed_) return E_UNEXPECTED;
        // Focus goes to the page's child window, where the host can see it with GetFocus.
        if (child_) SetFocus(child_);
        log_event({{"event", "focus"}, {"reason", static_cast<int>(reason)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // A second Close returns S_OK without logging or scheduling anything.
        if (closed_) return S_OK;
        closed_ = true;
        // The view is closed first, so no view event reaches the host after Close returns.
        view_->close();
        accelerator_.clear();
        if (child_ && IsWindow(child_)) DestroyWindow(child_);
        child_ = nullptr;
        g_tab_out = nullptr;
        log_event({{"event", "close"}});
        // Scheduled last, after the "close" entry, so "browser exited" always comes later in the
        // log.
        end_browser_later();
        return S_OK;
    }
    // Tab left the page: the host may take the focus (Handled), else it
    // stays in the page.
    void tab_out(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
        // The focus itself never moves. Only the handlers' Handled answer is logged.
        if (closed_) return;
        Ref<MoveFocusArgs> args(new MoveFocusArgs(reason), false);
        move_focus_.raise(static_cast<ICoreWebView2Controller*>(this), args.get());
        log_event({{"event", "tab out"}, {"reason", static_cast<int>(reason)}, {"handled", args->handled()}});
    }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return move_focus_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken t) override { return move_focus_.remove(t); }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        RECT r{};
        // Reads the parent's rectangle in screen coordinates and logs its top-left corner.
        GetWindowRect(parent_, &r);
        log_event({{"event", "parent moved"}, {"left", r.left}, {"top", r.top}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** w) override {
        // After Close this fails. Before it, the same view is returned each time with a new
        // reference.
        if (closed_) return E_UNEXPECTED;
        *w = view_.get();
        (*w)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* p) override { return *p = parent_, S_OK; }
    // The zoom as the header documents it: ZoomFactorChanged follows every
    // change, the program's own puts included.
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* z) override { return *z = zoom_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
        // The put is logged before the change; ZoomFactorChanged then comes from set_zoom.
        log_event({{"event", "put zoom"}, {"value", z}});
        set_zoom(z);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                    EventRegistrationToken* t) override {
        return zoom_changed_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken t) override { return zoom_changed_.remove(t); }
    // The user's Ctrl +/-: the runtime's own zoom control.
    void set_zoom(double z) {
        // The equality test uses the requested value before clamping. Putting 6.0 twice therefore
        // raises the event both times, although zoom_ stays 5.0.
        if (closed_ || z == zoom_) return;
        // Clamped to 0.25 through 5.0, so a request of 0.1 becomes 0.25.
        zoom_ = z < 0.25 ? 0.25 : z > 5.0 ? 5.0 : z;
        zoom_changed_.raise(static_cast<ICoreWebView2Controller*>(this), static_cast<IUnknown*>(nullptr));
    }
    // ICoreWebView2Controller: the methods this double does not need
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                        EventRegistrationToken* t) override {
        return accelerator_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) override {
        return accelerator_.remove(t);
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override { return E_NOTIMPL; }

private:
    // The host's window. It is read by NotifyParentWindowPositionChanged and returned by
    // get_ParentWindow.
    HWND parent_;
    // Set to null by Close after destroying the window, so neither Close nor the destructor
    // destroys it twice.
    HWND child_ = nullptr;
    Ref<WebView> view_;
    RECT bounds_{};
    BOOL visible_ = FALSE;
    bool closed_ = false;
    // Starts at 1.0. It changes only through set_zoom, always within 0.25 to 5.0.
    double zoom_ = 1.0;
    Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_changed_;
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_;
    Handlers<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_;
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    Environment() : Object(IID_ICoreWebView2Environment) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // The parent must be a window both now and when the posted creation runs. A null handler
        // or a non-window gives E_INVALIDARG at once.
        if (!IsWindow(parent) || !handler) return E_INVALIDARG;
        // Always true here, because the check above returned early for a non-window parent.
        log_event({{"event", "controller"}, {"parent_is_window", IsWindow(parent) != FALSE}});
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        post([done, parent] {
            // The parent went meanwhile: the creation is aborted.
            if (!IsWindow(parent)) return void(done->Invoke(E_ABORT, nullptr));
            // The controller is adopted and released at the end of this closure. The handler must
            // AddRef it to keep it; otherwise it is destroyed right after Invoke.
            Ref<Controller> controller(new Controller(parent), false);
            done->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        // A null content stream is allowed, and describe then logs an empty body. A null reason or
        // headers becomes an empty string.
        if (!response) return E_POINTER;
        *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
        return S_OK;
    }
    // ICoreWebView2Environment: the methods this double does not need
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR *versionInfo) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler *eventHandler, EventRegistrationToken *token) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override { return E_NOTIMPL; }
};

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // Only records the module handle; nothing else runs at load or unload.
    if (reason == DLL_PROCESS_ATTACH) g_module = module;
    return TRUE;
}

// What the loader calls: (true, runtime type 1 for a folder it was given,
// the user data folder, the options, the handler).
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool first, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // With a null handler nothing is logged, pinned or scheduled.
    if (!handler) return E_POINTER;
    // Objects handed out must outlive any FreeLibrary of the caller.
    HMODULE pinned = nullptr;
    // The pin lasts until the process exits, and the returned handle needs no FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &pinned);
    // A null folder is treated as empty, which makes the environment unusable.
    const std::wstring folder = user_data_folder ? user_data_folder : L"";
    // As the real runtime, the profile folder must be usable.
    const bool usable = !folder.empty() && (CreateDirectoryW(folder.c_str(), nullptr) ||
                                            GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) &&
                        (GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    // Every call is logged before the outcome is decided, failed ones included.
    log_event({{"event", "environment"},
               {"first", first},
               {"runtime_type", runtime_type},
               {"user_data_folder", narrow(folder)},
               {"options", options != nullptr},
               {"usable", usable}});
    // Starts that fail on purpose, as right after an earlier run whose
    // browser still holds the profile.
    static int failures_left = [] {
        // Read once per process. For "2 <HRESULT>" the first two creations fail. A missing
        // variable or a number that does not parse gives 0 failures.
        const auto spec = env(L"VL_TEST_WEBVIEW2_FAIL_STARTS");
        return spec ? _wtoi(spec->c_str()) : 0;
    }();
    static const HRESULT failure = [] {
        // Without a space the error is E_FAIL. The part after the space is parsed with base 0, so
        // a "0x" prefix reads as hex, a leading 0 as octal, and anything else as decimal.
        const auto spec = env(L"VL_TEST_WEBVIEW2_FAIL_STARTS");
        const auto space = spec ? spec->find(L' ') : std::wstring::npos;
        return space == std::wstring::npos ? E_FAIL : static_cast<HRESULT>(std::wcstoul(spec->c_str() + space + 1, nullptr, 0));
    }();
    // A failure is counted when the call is made, not when its result is delivered.
    const bool fail_now = failures_left > 0;
    if (fail_now) --failures_left;
    // The browser process is started only on a creation that will succeed. The first such creation
    // starts it and later ones reuse it.
    if (!fail_now && usable) browser();
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    // The result always arrives on the loop. An injected failure takes precedence over an unusable
    // folder.
    post([done, usable, fail_now] {
        if (fail_now) {
            log_event({{"event", "environment failed"}, {"error", static_cast<unsigned long>(failure)}});
            return void(done->Invoke(failure, nullptr));
        }
        // An unusable profile folder is reported as E_ACCESSDENIED.
        if (!usable) return void(done->Invoke(E_ACCESSDENIED, nullptr));
        Ref<Environment> environment(new Environment, false);
        // The environment is adopted and released after Invoke, so the handler must AddRef to keep
        // it.
        done->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

// The browser process's body (through rundll32): it waits to be ended.
extern "C" __declspec(dllexport) void CALLBACK VlTestBrowserMain(HWND, HINSTANCE, LPSTR, int) {
    // Never returns. The process ends only through TerminateProcess in end_browser_later or when
    // the job closes with the host.
    for (;;) Sleep(INFINITE);
}
