#include "platform/linux/page_leave_gtk.h"

#include <utility>
#include <vector>

#include "common/app_log.h"
#include "platform/app.h"

namespace velmora::platform {
namespace {

constexpr char kStateKey[] = "vl-page-leave";

struct PageLeave {
    std::vector<std::function<void()>> waiting;  // asks the page has not let go of
    bool question_shown = false;                 // the user decides now, however long it takes
    guint timer = 0;                             // the bound on the page's answer

    ~PageLeave() {
        if (timer) g_source_remove(timer);
    }
};

PageLeave* state_of(WebKitWebView* view) { return static_cast<PageLeave*>(g_object_get_data(G_OBJECT(view), kStateKey)); }

// Runs the asks from the loop, never inside the engine's signal: one of them
// may destroy the view.
void let_go(PageLeave& s) {
    if (s.timer) {
        g_source_remove(s.timer);
        s.timer = 0;
    }
    s.question_shown = false;
    if (s.waiting.empty()) return;
    auto* run = new std::vector<std::function<void()>>(std::exchange(s.waiting, {}));
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer p) -> gboolean {
            for (auto& then : *static_cast<std::vector<std::function<void()>>*>(p))
                if (then) then();
            return G_SOURCE_REMOVE;
        },
        run, [](gpointer p) { delete static_cast<std::vector<std::function<void()>>*>(p); });
}

void on_close(WebKitWebView* view, gpointer) {
    // Also raised by a page's own window.close(): only an ask acts on it.
    if (PageLeave* s = state_of(view)) let_go(*s);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    PageLeave* s = state_of(view);
    if (s && !s->waiting.empty() &&
        webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        // The page has answered with a question: the bound is over.
        s->question_shown = true;
        if (s->timer) {
            g_source_remove(s->timer);
            s->timer = 0;
        }
    }
    return FALSE;  // the engine's own dialog
}

gboolean on_no_answer(gpointer data) {
    auto* s = static_cast<PageLeave*>(data);
    s->timer = 0;
    app_log::write("close: the page did not answer within " + std::to_string(kPageAnswerLimitMs) + " ms");
    let_go(*s);
    return G_SOURCE_REMOVE;
}

}  // namespace

void watch_page_leave(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), kStateKey, new PageLeave, [](gpointer p) { delete static_cast<PageLeave*>(p); });
    g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

void ask_page_to_leave(WebKitWebView* view, std::function<void()> then) {
    PageLeave* s = view ? state_of(view) : nullptr;
    if (!s) {
        then();
        return;
    }
    // The user stayed (or is still deciding) on the asks of an earlier
    // question: they are answered and do not come back with this one.
    if (s->question_shown) {
        s->waiting.clear();
        s->question_shown = false;
    }
    s->waiting.push_back(std::move(then));
    if (!s->timer) s->timer = g_timeout_add(kPageAnswerLimitMs, on_no_answer, s);
    webkit_web_view_try_close(view);
}

}  // namespace velmora::platform
