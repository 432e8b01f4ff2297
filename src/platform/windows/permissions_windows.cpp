/*
 * Answers page permission requests: the origin comes from the policy, a remembered answer is given
 * at once, and any other request waits under (origin, kind.key). Only the first waiting request of
 * a key posts a dialog. When the user answers, the answer is stored and every callback queued for
 * that key runs. weak_from_this needs the object to be owned by a shared_ptr.
 */
#include "platform/windows/permissions_windows.h"

#include "platform/windows/message_box_windows.h"

namespace velmora::platform::windows {

PermissionPrompts::PermissionPrompts(HWND owner, PromptOrigin prompt_origin, Post post)
    : owner_(owner), prompt_origin_(std::move(prompt_origin)), post_(std::move(post)) {}

void PermissionPrompts::request(const std::string& page_url, const PermissionKind& kind,
                                std::function<void(bool allowed)> answer) {
    const std::optional<std::string> origin = prompt_origin_ ? prompt_origin_(page_url) : std::nullopt;
    // A missing policy, or no origin from it, refuses the request without remembering anything.
    if (!origin) return answer(false);
    const Key key{*origin, kind.key};
    if (auto known = answers_.find(key); known != answers_.end()) return answer(known->second);
    auto& queue = waiting_[key];
    queue.push_back(std::move(answer));
    if (queue.size() == 1) ask(key, kind.activity);
}

void PermissionPrompts::ask(const Key& key, const std::string& activity) {
    std::weak_ptr<PermissionPrompts> weak = weak_from_this();
    post_([weak, key, activity] {
        // If the object is gone by the time the posted work runs, nothing is shown and no queued
        // answer runs.
        auto self = weak.lock();
        if (!self) return;
        const bool allowed = show_task_dialog(MessageKind::Info, "Permission request",
                                              key.first + " wants to " + activity +
                                                  ".\n\nYour answer applies until Velmora is closed.",
                                              MessageButtons{"Allow", "Deny"},
                                              IsWindow(self->owner_) ? self->owner_ : nullptr);
        // The answer is stored and the queue is taken out before any callback runs, so a request
        // made from inside a callback is answered at once instead of joining a queue that is
        // already being emptied.
        self->answers_[key] = allowed;
        auto answers = std::move(self->waiting_[key]);
        self->waiting_.erase(key);
        for (auto& answer : answers) answer(allowed);
    });
}

}  // namespace velmora::platform::windows
