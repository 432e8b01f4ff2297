// The main window's web view on Microsoft WebView2: WebView2Loader.dll from
// the program's folder finds the runtime; environment -> controller -> web
// view, created asynchronously on the UI thread (an STA). The embedded
// assets are answered from memory for every request to the asset host, so
// none of them reaches the network; every navigation, frames included, is
// put to the guard; new windows open nothing; no native bridge of any kind.
#include "platform/windows/web_view_windows.h"

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <map>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "common/app_log.h"
#include "common/path_text.h"
#include "common/url.h"
#include "common/zoom_level.h"
#include "platform/app.h"
#include "platform/windows/downloads_windows.h"
#include "platform/paths.h"
#include "platform/windows/wide_text_windows.h"

namespace velmora::platform::windows {
namespace {

constexpr std::string_view kAssetOrigin = "http://velmora.localhost";
constexpr std::string_view kAssetHost = "velmora.localhost";
// The asset host, and the same host behind a user name or password: the
// filter is matched against the whole URI, so without the second pattern a
// subresource at http://user@velmora.localhost/ (which the guard never sees)
// would go to loopback port 80. Such requests are answered "not found". The
// second pattern also matches URIs of other hosts that merely contain
// "@velmora.localhost/" (a path on the server); serve_asset leaves those
// alone.
constexpr const wchar_t* kAssetFilters[] = {L"http://velmora.localhost/*", L"http://*@velmora.localhost/*"};

// An owning COM pointer (mingw's ComPtr helpers rely on __uuidof, which
// WebView2's interfaces do not declare for g++).
template <typename T>
class Com {
public:
    Com() = default;
    Com(const Com& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Com& operator=(Com o) {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Com() { reset(); }
    // Takes a reference the caller already owns.
    static Com adopt(T* p) {
        Com c;
        c.p_ = p;
        return c;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A WebView2 completion or event handler around a function: every handler
// interface has one method, Invoke, whose parameters give the function's.
template <typename I, typename Signature = decltype(&I::Invoke)>
class Handler;

template <typename I, typename C, typename... Args>
class Handler<I, HRESULT (STDMETHODCALLTYPE C::*)(Args...)> final : public I {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    ~Handler() = default;
    const IID& iid_;
    std::function<HRESULT(Args...)> fn_;
    std::atomic<ULONG> refs_{1};
};

template <typename I, typename F>
Com<I> handler(const IID& iid, F fn) {
    return Com<I>::adopt(new Handler<I>(iid, std::function(std::move(fn))));
}

// A string the engine allocated with CoTaskMemAlloc, as UTF-8.
std::string take_string(LPWSTR s) {
    if (!s) return {};
    std::string out = utf8_from_wide(s);
    CoTaskMemFree(s);
    return out;
}

// What the user is told when the engine cannot be had (kBrowserLost: its
// browser process ended while the program ran; kLoaderMissing: the
// installation lacks WebView2Loader.dll).
constexpr HRESULT kBrowserLost = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);
constexpr HRESULT kLoaderMissing = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

// `runtime_found`: the loader still finds a runtime, so a "not found" is
// its answer to a runtime that would not start, not a missing one.
std::string failure_text(HRESULT hr, bool runtime_found = false) {
    if (hr == kLoaderMissing)
        return "Velmora's installation is incomplete: WebView2Loader.dll is missing beside velmora.exe.\n\n"
               "Please install Velmora again.";
    if (hr == kBrowserLost)
        return "Velmora's window stopped working: the Microsoft Edge WebView2 Runtime ended unexpectedly.\n\n"
               "Velmora will close now; please start it again.";
    if ((hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)) &&
        !runtime_found)
        return "Velmora needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
               "Get it from https://developer.microsoft.com/microsoft-edge/webview2/ and start Velmora again.";
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string("Velmora could not start the Microsoft Edge WebView2 Runtime (error ") + code + ").";
}

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The loader beside the executable, by full path (never from the search
// path); null when it is not there. Kept loaded for the whole run.
CreateEnvironmentFn loader_entry() {
    static const CreateEnvironmentFn entry = []() -> CreateEnvironmentFn {
        auto folder = program_folder();
        if (!folder) return nullptr;
        HMODULE loader = LoadLibraryExW((*folder / L"WebView2Loader.dll").c_str(), nullptr,
                                        LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!loader) return nullptr;
        return reinterpret_cast<CreateEnvironmentFn>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    }();
    return entry;
}

using VersionStringFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

}  // namespace

namespace {

// The version of the runtime the loader would use, or the loader's failure
// text ("WebView2Loader.dll is missing", "no runtime found (0x...)").
Result<std::string> available_runtime_version() {
    auto folder = program_folder();
    if (!folder) return fail("the program folder is unknown");
    HMODULE loader = LoadLibraryExW((*folder / L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader) return fail("WebView2Loader.dll is missing");
    auto version_of = reinterpret_cast<VersionStringFn>(
        reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    LPWSTR version = nullptr;
    const HRESULT hr = version_of ? version_of(nullptr, &version) : E_NOTIMPL;
    if (FAILED(hr) || !version) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        return fail(std::string("no runtime found (") + code + ")");
    }
    return take_string(version);
}

}  // namespace

std::string engine_description() {
    auto version = available_runtime_version();
    return version ? "WebView2 " + *version : "WebView2: " + version.message();
}

namespace {

// The state the engine's callbacks reach through a weak reference: when the
// window goes first, late callbacks find nothing and drop what they bring.
struct Engine : std::enable_shared_from_this<Engine> {
    HWND parent = nullptr;
    WebViewSetup setup;
    WebViewEvents events;
    Com<ICoreWebView2Environment> environment;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    RECT bounds{};
    std::optional<std::string> pending_url;
    std::vector<std::string> pending_scripts;
    // Cookie changes asked for before the web view existed, in order.
    std::vector<std::function<void()>> pending_cookie_changes;
    bool visible = true;
    bool loaded = false;
    bool failed = false;
    bool closed = false;
    bool renderer_reloaded = false;
    // Asks whether the page may go (ask_to_leave): navigating to about:blank
    // was asked for; the page let go (about:blank started); the bound on the
    // rest.
    std::vector<std::function<void()>> leave_waiting;
    bool leave_asked = false;
    bool leaving = false;
    UINT_PTR leave_timer = 0;
    // Where the engine keeps its profile, and how often its creation has
    // been tried again after a failure.
    std::filesystem::path profile;
    int retries = 0;

    void fail(HRESULT hr);
    void give_up(HRESULT hr) {
        if (failed) return;
        failed = true;
        // Waiting changes are answered: without a web view there is no store.
        for (auto& change : std::exchange(pending_cookie_changes, {})) change();
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        app_log::write(std::string("web view failed: WebView2 error ") + code);
        if (events.engine_failed) events.engine_failed(failure_text(hr, available_runtime_version().ok()));
    }

    void execute(const std::string& script) {
        auto wide = wide_from_utf8(script);
        if (!wide) return;
        view->ExecuteScript(wide->c_str(), handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                               IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                               [](HRESULT, LPCWSTR) { return S_OK; })
                                               .get());
    }
};

// A start that failed is tried again from a new environment, a few times
// and a little apart: right after the previous run of the program (an update
// restarting it) the old browser processes may still hold the profile. A
// missing runtime or loader does not come back by waiting.
constexpr int kStartRetries = 5;
constexpr UINT kStartRetryPauseMs = 500;

bool worth_retrying(HRESULT hr) {
    if (hr == kLoaderMissing || hr == kBrowserLost) return false;
    // The loader answers "not found" also when the runtime it found refused
    // to start (its profile still held) and it had no other one to try:
    // only a runtime that is really gone is given up at once.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED))
        return available_runtime_version().ok();
    return true;
}

void start_environment(const std::shared_ptr<Engine>& engine);

// Thread timers of the retries (UI thread only), by timer id.
std::map<UINT_PTR, std::weak_ptr<Engine>>& retry_timers() {
    static std::map<UINT_PTR, std::weak_ptr<Engine>> timers;
    return timers;
}

void CALLBACK retry_start(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto& timers = retry_timers();
    const auto found = timers.find(id);
    if (found == timers.end()) return;
    auto engine = found->second.lock();
    timers.erase(found);
    if (engine && !engine->closed && !engine->failed) start_environment(engine);
}

void Engine::fail(HRESULT hr) {
    // Only while starting: once the page is up a failure is final.
    if (!failed && !closed && !view && retries < kStartRetries && worth_retrying(hr) && IsWindow(parent)) {
        ++retries;
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        app_log::write(std::string("web view start failed (WebView2 error ") + code + "), trying again");
        if (controller) controller->Close();
        controller.reset();
        environment.reset();
        if (const UINT_PTR id = SetTimer(nullptr, 0, kStartRetryPauseMs, retry_start)) {
            retry_timers()[id] = weak_from_this();
            return;
        }
    }
    give_up(hr);
}

// Every engine of the process, for close_web_views (UI thread only).
std::vector<std::weak_ptr<Engine>>& live_engines() {
    static std::vector<std::weak_ptr<Engine>> engines;
    return engines;
}

bool guard_allows(const std::function<bool(const std::string&)>& guard, ICoreWebView2NavigationStartingEventArgs* args,
                  std::string* url_out = nullptr) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) return false;
    const std::string url = take_string(uri);
    if (url_out) *url_out = url;
    return guard && guard(url);
}

// The asks the page has let go of run now (each only posts its work).
void let_go(Engine& e) {
    if (e.leave_timer) KillTimer(nullptr, std::exchange(e.leave_timer, 0));
    e.leave_asked = e.leaving = false;
    for (auto& then : std::exchange(e.leave_waiting, {}))
        if (then) then();
}

// Thread timers of the UI thread, by id: the bound after a page let go.
std::map<UINT_PTR, std::weak_ptr<Engine>>& leave_timers() {
    static std::map<UINT_PTR, std::weak_ptr<Engine>> timers;
    return timers;
}

void CALLBACK on_leave_timer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto it = leave_timers().find(id);
    if (it == leave_timers().end()) return;
    auto e = it->second.lock();
    leave_timers().erase(it);
    if (!e || e->leave_timer != id) return;
    e->leave_timer = 0;
    app_log::write("close: about:blank did not load within " + std::to_string(kPageAnswerLimitMs) + " ms");
    let_go(*e);
}

// The path of an asset-host URL as the asset table keys it ("/index.html"):
// query and fragment dropped, "/" when empty.
std::string asset_key(std::string_view url) {
    std::string_view rest = url.substr(std::min(url.size(), kAssetOrigin.size()));
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? "/" : std::string(rest);
}

HRESULT serve_asset(Engine& e, ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const std::string url = take_string(uri);
    // Only a request for the asset host itself is answered here; another
    // host's URI that the pattern matched goes on to the network untouched.
    const auto parsed = parse_url(url);
    if (!parsed || parsed->scheme != "http" || parsed->host != kAssetHost) return S_OK;
    // The filters match more than the origin (a user name, say): only an
    // exact origin prefix is looked up; anything else is not found.
    std::optional<EmbeddedAsset> asset;
    if (url.rfind(std::string(kAssetOrigin) + "/", 0) == 0 && e.setup.find_asset) asset = e.setup.find_asset(asset_key(url));
    Com<IStream> body = Com<IStream>::adopt(
        asset ? SHCreateMemStream(asset->data, static_cast<UINT>(asset->size)) : SHCreateMemStream(nullptr, 0));
    const std::wstring headers =
        asset ? L"Content-Type: " + wide_from_utf8(asset->mime_type).value_or(L"application/octet-stream")
              : std::wstring(L"Content-Type: text/plain");
    Com<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(e.environment->CreateWebResourceResponse(body.get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                                           headers.c_str(), response.put())))
        args->put_Response(response.get());
    return S_OK;
}

// What a permission request asks for, in the words of the prompt.
PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return {"microphone", "use your microphone"};
        case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return {"camera", "use your camera"};
        case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return {"geolocation", "know your location"};
        case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return {"notifications", "show notifications"};
        case COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS: return {"sensors", "use your device's sensors"};
        case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return {"clipboard", "read your clipboard"};
        case COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS:
            return {"multiple-downloads", "download several files at once"};
        case COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE: return {"files", "read and change your files"};
        case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY: return {"autoplay", "play media by itself"};
        case COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS: return {"local-fonts", "see the fonts on this computer"};
        case COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES:
            return {"midi-sysex", "control your MIDI devices"};
        case COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT: return {"window-management", "place windows on your screens"};
        default: return {"other-" + std::to_string(static_cast<int>(kind)), "use a feature that needs your permission"};
    }
}

HRESULT on_permission_requested(const std::shared_ptr<Engine>& e, ICoreWebView2PermissionRequestedEventArgs* args) {
    // The answer holds for this run only, as on the other platforms: the
    // runtime must not keep it in the profile.
    Com<ICoreWebView2PermissionRequestedEventArgs3> args3;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                                       reinterpret_cast<void**>(args3.put()))) &&
        args3)
        args3->put_SavesInProfile(FALSE);
    LPWSTR uri = nullptr;
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (!e->events.permission_requested || FAILED(args->get_Uri(&uri)) || FAILED(args->get_PermissionKind(&kind))) {
        if (uri) CoTaskMemFree(uri);
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
    }
    const std::string page = take_string(uri);
    // The prompt runs later, from the loop: the request waits on a deferral.
    Com<ICoreWebView2Deferral> deferral;
    args->GetDeferral(deferral.put());
    args->AddRef();
    Com<ICoreWebView2PermissionRequestedEventArgs> request = Com<ICoreWebView2PermissionRequestedEventArgs>::adopt(args);
    e->events.permission_requested(page, permission_kind(kind), [request, deferral](bool allowed) {
        request->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
        if (deferral) deferral->Complete();
    });
    return S_OK;
}

std::string interrupt_text(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    switch (reason) {
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE: return "the disk is full";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED: return "access to the file was denied";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN: return "the connection failed";
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FAILED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_FORBIDDEN:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_UNAUTHORIZED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_BAD_CONTENT: return "the server refused it";
        default: return "it was interrupted (reason " + std::to_string(static_cast<int>(reason)) + ")";
    }
}

// A download goes to a file of ours in the Downloads folder, with the
// notice instead of the runtime's flyout (whose "Open" would start the file).
HRESULT on_download_starting(const std::shared_ptr<Engine>& e, ICoreWebView2DownloadStartingEventArgs* args) {
    args->put_Handled(TRUE);
    LPWSTR suggested = nullptr;
    args->get_ResultFilePath(&suggested);
    const std::string suggested_path = take_string(suggested);
    auto tell = [weak = std::weak_ptr<Engine>(e)](const std::string& text) {
        if (auto e = weak.lock(); e && e->events.notice) e->events.notice(text);
    };
    auto reserved = reserve_download(suggested_path);
    const auto wide_file = reserved ? std::optional<std::wstring>(reserved->file.native()) : std::nullopt;
    Com<ICoreWebView2DownloadOperation> operation;
    if (!reserved || FAILED(args->get_DownloadOperation(operation.put())) || !operation ||
        FAILED(args->put_ResultFilePath(wide_file->c_str()))) {
        args->put_Cancel(TRUE);
        if (reserved) {
            std::error_code ignored;
            std::filesystem::remove(reserved->file, ignored);
        }
        tell(reserved ? download_failed_text(reserved->name, "the web view refused the file") : reserved.message());
        return S_OK;
    }
    EventRegistrationToken token{};
    operation->add_StateChanged(
        handler<ICoreWebView2StateChangedEventHandler>(
            IID_ICoreWebView2StateChangedEventHandler,
            [tell, download = *reserved](ICoreWebView2DownloadOperation* op, IUnknown*) {
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                if (!op || FAILED(op->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
                if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
                    tell(download_saved_text(download));
                    return S_OK;
                }
                // What was written so far is of no use and would look like a
                // download.
                std::error_code ignored;
                std::filesystem::remove(download.file, ignored);
                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
                op->get_InterruptReason(&reason);
                if (reason != COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED &&
                    reason != COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN)
                    tell(download_failed_text(download.name, interrupt_text(reason)));
                return S_OK;
            })
            .get(),
        &token);
    return S_OK;
}

// Entries of the runtime's context menu that open its developer tools or
// the page's source, whichever remain with the tools off.
bool is_inspect_entry(const std::wstring& name) {
    return name == L"inspectElement" || name == L"viewPageSource" || name == L"viewSource";
}

HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    Com<ICoreWebView2ContextMenuItemCollection> items;
    UINT32 count = 0;
    if (FAILED(args->get_MenuItems(items.put())) || !items || FAILED(items->get_Count(&count))) return S_OK;
    for (UINT32 i = count; i-- > 0;) {
        Com<ICoreWebView2ContextMenuItem> item;
        LPWSTR name = nullptr;
        if (FAILED(items->GetValueAtIndex(i, item.put())) || !item || FAILED(item->get_Name(&name)) || !name) continue;
        const bool inspect = is_inspect_entry(name);
        CoTaskMemFree(name);
        if (inspect) items->RemoveValueAtIndex(i);
    }
    return S_OK;
}

void configure(const std::shared_ptr<Engine>& engine) {
    Engine& e = *engine;
    std::weak_ptr<Engine> weak = engine;
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(e.view->get_Settings(settings.put())) && settings) {
        // No native bridge, and the inspector only when asked for
        // (VL_DEVTOOLS), as on the other platforms; the context menu (Copy,
        // Paste, Select all) and the status bar stay as the runtime has them.
        settings->put_AreDevToolsEnabled(e.setup.developer_tools ? TRUE : FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsWebMessageEnabled(FALSE);
        // The runtime's own reload, find and print keys (F5 / Ctrl+R,
        // Shift+F5 / Ctrl+Shift+R, Ctrl+F with its find bar, Ctrl+P), which
        // act only when the page has not taken the key: on, as on Linux.
        Com<ICoreWebView2Settings3> settings3;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.put()))) &&
            settings3)
            settings3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
    }
    EventRegistrationToken token{};
    // Redirects come here again and are judged again.
    e.view->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                       IID_ICoreWebView2NavigationStartingEventHandler,
                                       [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                           auto e = weak.lock();
                                           std::string url;
                                           if (!e || !guard_allows(e->events.navigation_starting, args, &url)) {
                                               args->put_Cancel(TRUE);
                                               return S_OK;
                                           }
                                           // The page's beforeunload has run and let it go.
                                           if (e->leave_asked && !e->leaving && url == "about:blank") {
                                               e->leaving = true;
                                               e->leave_timer = SetTimer(nullptr, 0, kPageAnswerLimitMs, on_leave_timer);
                                               if (e->leave_timer) leave_timers()[e->leave_timer] = e;
                                           }
                                           return S_OK;
                                       })
                                       .get(),
                                   &token);
    e.view->add_FrameNavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                auto e = weak.lock();
                if (!e || !guard_allows(e->events.frame_navigation_starting, args)) args->put_Cancel(TRUE);
                return S_OK;
            })
            .get(),
        &token);
    // WebView2 has no pop-up blocker of its own: whether the user started
    // the request is the only gate, and the receiver applies it.
    e.view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                           args->put_Handled(TRUE);  // and no NewWindow: nothing opens
                                           auto e = weak.lock();
                                           LPWSTR uri = nullptr;
                                           BOOL user = FALSE;
                                           if (!e || !e->events.new_window_requested || FAILED(args->get_Uri(&uri)))
                                               return S_OK;
                                           const std::string url = take_string(uri);
                                           if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
                                           e->events.new_window_requested(url, user != FALSE);
                                           return S_OK;
                                       })
                                       .get(),
                                   &token);
    // Every request for the asset host is answered here. The older filter
    // reaches only the main frame and same-origin frames; where the runtime
    // has the newer one, requests from every frame and worker come too.
    Com<ICoreWebView2_22> view22;
    e.view->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(view22.put()));
    for (const wchar_t* filter : kAssetFilters) {
        if (view22)
            view22->AddWebResourceRequestedFilterWithRequestSourceKinds(filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
        else
            e.view->AddWebResourceRequestedFilter(filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    }
    e.view->add_WebResourceRequested(handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                         IID_ICoreWebView2WebResourceRequestedEventHandler,
                                         [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                             auto e = weak.lock();
                                             return e ? serve_asset(*e, args) : S_OK;
                                         })
                                         .get(),
                                     &token);
    e.view->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                auto e = weak.lock();
                // about:blank is in (its unload handlers have run): the page is gone.
                if (e && e->leaving) {
                    let_go(*e);
                    return S_OK;
                }
                COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                args->get_WebErrorStatus(&status);
                // A navigation the guard cancelled loaded nothing.
                if (!e || status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return S_OK;
                if (!e->loaded) {
                    e->loaded = true;
                    for (const auto& script : std::exchange(e->pending_scripts, {})) e->execute(script);
                }
                if (e->events.load_finished) e->events.load_finished();
                return S_OK;
            })
            .get(),
        &token);
    e.view->add_PermissionRequested(handler<ICoreWebView2PermissionRequestedEventHandler>(
                                        IID_ICoreWebView2PermissionRequestedEventHandler,
                                        [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                                            auto e = weak.lock();
                                            if (!e) {
                                                args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                                                return S_OK;
                                            }
                                            return on_permission_requested(e, args);
                                        })
                                        .get(),
                                    &token);
    Com<ICoreWebView2_4> view4;
    if (SUCCEEDED(e.view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put()))) && view4)
        view4->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler>(
                                        IID_ICoreWebView2DownloadStartingEventHandler,
                                        [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                            auto e = weak.lock();
                                            if (!e) {
                                                args->put_Cancel(TRUE);
                                                return S_OK;
                                            }
                                            return on_download_starting(e, args);
                                        })
                                        .get(),
                                    &token);
    Com<ICoreWebView2_11> view11;
    if (SUCCEEDED(e.view->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(view11.put()))) && view11)
        view11->add_ContextMenuRequested(handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                                             IID_ICoreWebView2ContextMenuRequestedEventHandler,
                                             [tools = e.setup.developer_tools](
                                                 ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                                                 return tools ? S_OK : on_context_menu(args);
                                             })
                                             .get(),
                                         &token);
    e.view->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                                  IID_ICoreWebView2ProcessFailedEventHandler,
                                  [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      auto e = weak.lock();
                                      COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                      if (!e || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                                      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                                          e->give_up(kBrowserLost);
                                      } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
                                                 !e->renderer_reloaded) {
                                          // Once: a renderer that keeps dying is not revived forever.
                                          e->renderer_reloaded = true;
                                          e->view->Reload();
                                      }
                                      return S_OK;
                                  })
                                  .get(),
                              &token);
}

// A reload of the start page would take back what it shows (a failure):
// F5 and Ctrl+R, with or without Shift, do nothing there. The page still
// gets the key where the runtime allows that for one key press.
HRESULT on_accelerator_key(const Engine& e, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    UINT key = 0;
    if (!e.view || FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return S_OK;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    if (alt || !(key == VK_F5 || (ctrl && key == 'R'))) return S_OK;
    LPWSTR source = nullptr;
    if (FAILED(e.view->get_Source(&source))) return S_OK;
    if (take_string(source).rfind(std::string(kAssetOrigin) + "/", 0) != 0) return S_OK;
    Com<ICoreWebView2AcceleratorKeyPressedEventArgs2> args2;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2AcceleratorKeyPressedEventArgs2,
                                       reinterpret_cast<void**>(args2.put()))) &&
        args2 && SUCCEEDED(args2->put_IsBrowserAcceleratorKeyEnabled(FALSE)))
        return S_OK;
    args->put_Handled(TRUE);
    return S_OK;
}

void controller_created(const std::shared_ptr<Engine>& engine, ICoreWebView2Controller* controller) {
    Engine& e = *engine;
    e.controller = Com<ICoreWebView2Controller>::adopt(controller);
    controller->AddRef();
    if (FAILED(controller->get_CoreWebView2(e.view.put())) || !e.view) return e.fail(E_FAIL);
    configure(engine);
    EventRegistrationToken key_token{};
    controller->add_AcceleratorKeyPressed(
        handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            [weak = std::weak_ptr<Engine>(engine)](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                auto e = weak.lock();
                return e ? on_accelerator_key(*e, args) : S_OK;
            })
            .get(),
        &key_token);
    // The kept zoom, then every change the user makes (Ctrl +/-/0, Ctrl +
    // wheel: the runtime's own zoom control) kept again.
    if (!e.setup.zoom_file.empty()) {
        controller->put_ZoomFactor(read_zoom_level(e.setup.zoom_file));
        EventRegistrationToken token{};
        controller->add_ZoomFactorChanged(
            handler<ICoreWebView2ZoomFactorChangedEventHandler>(
                IID_ICoreWebView2ZoomFactorChangedEventHandler,
                [weak = std::weak_ptr<Engine>(engine)](ICoreWebView2Controller* sender, IUnknown*) {
                    auto e = weak.lock();
                    double level = kDefaultZoom;
                    if (e && sender && SUCCEEDED(sender->get_ZoomFactor(&level)))
                        write_zoom_level(e->setup.zoom_file, clamp_zoom_level(level));
                    return S_OK;
                })
                .get(),
            &token);
    }
    // Tab past the page's last element (Shift+Tab before its first): the
    // window's other controls may take the focus; otherwise it goes round.
    if (e.events.focus_leaving) {
        EventRegistrationToken token{};
        controller->add_MoveFocusRequested(
            handler<ICoreWebView2MoveFocusRequestedEventHandler>(
                IID_ICoreWebView2MoveFocusRequestedEventHandler,
                [weak = std::weak_ptr<Engine>(engine)](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) {
                    auto e = weak.lock();
                    COREWEBVIEW2_MOVE_FOCUS_REASON reason{};
                    if (!e || FAILED(args->get_Reason(&reason)) || reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC)
                        return S_OK;
                    if (e->events.focus_leaving(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT)) args->put_Handled(TRUE);
                    return S_OK;
                })
                .get(),
            &token);
    }
    controller->put_Bounds(e.bounds);
    controller->put_IsVisible(e.visible);
    // Before the first navigation, so that it carries the cookies.
    for (auto& change : std::exchange(e.pending_cookie_changes, {})) change();
    if (e.pending_url) {
        if (auto wide = wide_from_utf8(*e.pending_url)) e.view->Navigate(wide->c_str());
        e.pending_url.reset();
    }
    if (GetForegroundWindow() == e.parent) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void environment_created(const std::shared_ptr<Engine>& engine, ICoreWebView2Environment* environment) {
    Engine& e = *engine;
    e.environment = Com<ICoreWebView2Environment>::adopt(environment);
    environment->AddRef();
    std::weak_ptr<Engine> weak = engine;
    const HRESULT hr = environment->CreateCoreWebView2Controller(
        e.parent, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      [weak](HRESULT result, ICoreWebView2Controller* controller) {
                          auto e = weak.lock();
                          if (!e || e->closed) {
                              // The window (or its page) went while the
                              // controller was made.
                              if (controller) controller->Close();
                              return S_OK;
                          }
                          if (FAILED(result) || !controller) e->fail(FAILED(result) ? result : E_FAIL);
                          else controller_created(e, controller);
                          return S_OK;
                      })
                      .get());
    if (FAILED(hr)) e.fail(hr);
}

Result<void> hr_failure(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return fail(std::string(what) + " (error " + code + ")");
}

// Whether the store's list holds the cookie (with that value when `value`
// is given).
bool list_holds(ICoreWebView2CookieList* list, const std::wstring& name, const std::wstring* value) {
    UINT count = 0;
    if (!list || FAILED(list->get_Count(&count))) return false;
    for (UINT i = 0; i < count; ++i) {
        Com<ICoreWebView2Cookie> cookie;
        if (FAILED(list->GetValueAtIndex(i, cookie.put())) || !cookie) continue;
        LPWSTR got_name = nullptr, got_value = nullptr;
        if (FAILED(cookie->get_Name(&got_name))) continue;
        const std::wstring n = got_name ? got_name : L"";
        CoTaskMemFree(got_name);
        if (n != name) continue;
        if (!value) return true;
        if (FAILED(cookie->get_Value(&got_value))) continue;
        const std::wstring v = got_value ? got_value : L"";
        CoTaskMemFree(got_value);
        if (v == *value) return true;
    }
    return false;
}

void change_cookie_now(Engine& e, const SessionCookie& cookie, bool remove, std::function<void(Result<void>)> done) {
    if (!e.view) return done(fail("the web view could not start"));
    Com<ICoreWebView2_2> view2;
    Com<ICoreWebView2CookieManager> manager;
    if (FAILED(e.view->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(view2.put()))) || !view2 ||
        FAILED(view2->get_CookieManager(manager.put())) || !manager)
        return done(fail("this WebView2 Runtime has no cookie store"));
    const auto name = wide_from_utf8(cookie.name);
    const auto value = wide_from_utf8(cookie.value);
    const auto host = wide_from_utf8(cookie.host);
    if (!name || !value || !host) return done(fail("the cookie is not valid UTF-8"));
    if (remove) {
        if (const HRESULT hr = manager->DeleteCookiesWithDomainAndPath(name->c_str(), host->c_str(), L"/"); FAILED(hr))
            return done(hr_failure("the cookie store refused to delete the cookie", hr));
    } else {
        Com<ICoreWebView2Cookie> made;
        if (const HRESULT hr = manager->CreateCookie(name->c_str(), value->c_str(), host->c_str(), L"/", made.put());
            FAILED(hr) || !made)
            return done(hr_failure("the cookie store refused the cookie", FAILED(hr) ? hr : E_FAIL));
        // No expiry given: a session cookie.
        made->put_IsHttpOnly(TRUE);
        made->put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX);
        if (const HRESULT hr = manager->AddOrUpdateCookie(made.get()); FAILED(hr))
            return done(hr_failure("the cookie store refused the cookie", hr));
    }
    // Neither call reports completion: the store's own list for the host
    // is the confirmation.
    const std::wstring uri = L"http://" + *host + L"/";
    auto answer = std::make_shared<std::function<void(Result<void>)>>(std::move(done));
    const HRESULT hr = manager->GetCookies(
        uri.c_str(), handler<ICoreWebView2GetCookiesCompletedHandler>(
                         IID_ICoreWebView2GetCookiesCompletedHandler,
                         [answer, name = *name, value = *value, remove](HRESULT result, ICoreWebView2CookieList* list) {
                             auto reply = std::exchange(*answer, nullptr);
                             if (!reply) return S_OK;
                             if (FAILED(result)) reply(hr_failure("the cookie store could not be read", result));
                             else if (list_holds(list, name, remove ? nullptr : &value) == remove)
                                 reply(fail(remove ? "the cookie store still holds the cookie"
                                                   : "the cookie store does not hold the cookie"));
                             else reply({});
                             return S_OK;
                         })
                         .get());
    if (FAILED(hr))
        if (auto reply = std::exchange(*answer, nullptr)) reply(hr_failure("the cookie store could not be read", hr));
}

void start_environment(const std::shared_ptr<Engine>& engine) {
    const CreateEnvironmentFn create_environment = loader_entry();
    if (!create_environment) return engine->give_up(kLoaderMissing);
    std::weak_ptr<Engine> weak = engine;
    // The loader may answer at once or later, and with no runtime it may
    // fail the call without ever calling back: both paths are handled.
    const HRESULT hr = create_environment(
        nullptr, engine->profile.c_str(), nullptr,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [weak](HRESULT result, ICoreWebView2Environment* environment) {
                auto e = weak.lock();
                if (!e || e->closed) return S_OK;
                if (FAILED(result) || !environment) e->fail(FAILED(result) ? result : E_FAIL);
                else environment_created(e, environment);
                return S_OK;
            })
            .get());
    if (FAILED(hr)) engine->fail(hr);
}

class WebView2 final : public WebView {
public:
    explicit WebView2(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
    ~WebView2() override {
        if (engine_->leave_timer) {
            KillTimer(nullptr, engine_->leave_timer);
            leave_timers().erase(engine_->leave_timer);
            engine_->leave_timer = 0;
        }
        // Close releases the engine's references to our handlers and ends
        // the browser process when no other view uses it.
        engine_->closed = true;
        if (engine_->controller) engine_->controller->Close();
    }

    void resize(const RECT& bounds) override {
        engine_->bounds = bounds;
        if (engine_->controller) engine_->controller->put_Bounds(bounds);
    }
    bool focus(FocusFrom from) override {
        if (!engine_->controller || engine_->closed) return false;
        const auto reason = from == FocusFrom::Next       ? COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT
                            : from == FocusFrom::Previous ? COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS
                                                          : COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
        return SUCCEEDED(engine_->controller->MoveFocus(reason));
    }
    void parent_moved() override {
        if (engine_->controller && !engine_->closed) engine_->controller->NotifyParentWindowPositionChanged();
    }
    void set_visible(bool visible) override {
        if (engine_->visible == visible) return;
        engine_->visible = visible;
        if (engine_->controller) engine_->controller->put_IsVisible(visible);
    }
    void navigate(const std::string& url) override {
        if (!engine_->view) {
            engine_->pending_url = url;
            return;
        }
        if (auto wide = wide_from_utf8(url)) engine_->view->Navigate(wide->c_str());
    }
    void run_script(const std::string& script) override {
        if (!engine_->loaded) engine_->pending_scripts.push_back(script);
        else engine_->execute(script);
    }
    void change_cookie(const SessionCookie& cookie, bool remove, std::function<void(Result<void>)> done) override {
        if (engine_->view || engine_->failed) return change_cookie_now(*engine_, cookie, remove, std::move(done));
        engine_->pending_cookie_changes.push_back(
            [weak = std::weak_ptr<Engine>(engine_), cookie, remove, done = std::move(done)]() mutable {
                auto e = weak.lock();
                if (!e) return done(fail("the window is gone"));
                change_cookie_now(*e, cookie, remove, std::move(done));
            });
    }

    void ask_to_leave(std::function<void()> then) override {
        Engine& e = *engine_;
        if (!e.view || e.failed) {
            then();
            return;
        }
        if (e.leaving) {  // about:blank is on its way
            e.leave_waiting.push_back(std::move(then));
            return;
        }
        // Asked again after "Stay" (or while the question shows): the
        // earlier asks were answered and do not come back with this one
        // (dropped unrun), and the runtime runs the handler again for the
        // new navigation.
        if (e.leave_asked) e.leave_waiting.clear();
        e.leave_waiting.push_back(std::move(then));
        e.leave_asked = true;
        if (FAILED(e.view->Navigate(L"about:blank"))) let_go(e);
    }

private:
    std::shared_ptr<Engine> engine_;
};

}  // namespace

std::vector<DWORD> close_web_views() {
    std::vector<DWORD> browsers;
    for (const auto& weak : std::exchange(live_engines(), {})) {
        auto e = weak.lock();
        if (!e || e->closed) continue;
        e->closed = true;
        UINT32 pid = 0;
        if (e->view && SUCCEEDED(e->view->get_BrowserProcessId(&pid)) && pid != 0) browsers.push_back(pid);
        if (e->controller) e->controller->Close();
        e->view.reset();
        e->controller.reset();
        e->environment.reset();
    }
    return browsers;
}

std::unique_ptr<WebView> create_web_view(HWND parent, const WebViewSetup& setup, WebViewEvents events) {
    auto engine = std::make_shared<Engine>();
    engine->parent = parent;
    engine->setup = setup;
    engine->events = std::move(events);
    auto view = std::make_unique<WebView2>(engine);

    const CreateEnvironmentFn create_environment = loader_entry();
    if (!create_environment) {
        engine->give_up(kLoaderMissing);
        return view;
    }
    // The runtime refuses a profile folder it cannot create; one that lives
    // for the run in the temporary folder is better than no window.
    std::filesystem::path profile = setup.user_data_folder;
    std::error_code ec;
    std::filesystem::create_directories(profile, ec);
    if (profile.empty() || !std::filesystem::is_directory(profile, ec)) {
        profile = temp_folder() / L"velmora-webview";
        std::filesystem::create_directories(profile, ec);
    }
    engine->profile = profile;
    auto& engines = live_engines();
    std::erase_if(engines, [](const std::weak_ptr<Engine>& e) { return e.expired(); });
    engines.push_back(engine);
    start_environment(engine);
    return view;
}

}  // namespace velmora::platform::windows
