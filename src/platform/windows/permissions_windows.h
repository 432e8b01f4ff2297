// Permission requests of the main window's page (notifications, location,
// camera, ...): a page the window's policy names an origin for is asked
// about in a task dialog owned by the window, and the answer is remembered
// per origin and kind for the run; every other request is refused without a
// prompt. The dialog runs from the loop, never inside the engine's event.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform::windows {

struct PermissionKind {
    std::string key;       // what the answer is remembered under, with the origin
    std::string activity;  // "... wants to <activity>."
};

class PermissionPrompts : public std::enable_shared_from_this<PermissionPrompts> {
public:
    using PromptOrigin = std::function<std::optional<std::string>(const std::string& page_url)>;
    using Post = std::function<void(std::function<void()>)>;

    // `post` runs work later on the UI thread; `owner` owns the dialogs.
    PermissionPrompts(HWND owner, PromptOrigin prompt_origin, Post post);

    // UI thread. Answers the request of the page at `page_url` through
    // `answer`, exactly once: at once when no prompt is needed, otherwise
    // once the user has answered (one dialog for all the requests of the
    // same origin and kind meanwhile).
    void request(const std::string& page_url, const PermissionKind& kind, std::function<void(bool allowed)> answer);

private:
    using Key = std::pair<std::string, std::string>;
    void ask(const Key& key, const std::string& activity);

    HWND owner_;
    PromptOrigin prompt_origin_;
    Post post_;
    std::map<Key, bool> answers_;
    std::map<Key, std::vector<std::function<void(bool)>>> waiting_;
};

}  // namespace velmora::platform::windows
