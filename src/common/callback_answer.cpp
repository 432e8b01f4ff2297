#include "common/callback_answer.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace velmora {

struct CallbackAnswer::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable given;
    std::optional<bool> answer;

    void give(bool yes) {
        {
            std::lock_guard lock(mutex);
            if (answer) return;  // the first answer stands
            answer = yes;
        }
        given.notify_all();
    }
};

// Shared by every copy of the callback: its end without a run is the no.
struct CallbackAnswer::Token {
    std::shared_ptr<Shared> shared;
    ~Token() {
        if (shared) shared->give(false);
    }
};

CallbackAnswer::CallbackAnswer() : shared_(std::make_shared<Shared>()) {}

std::function<void()> CallbackAnswer::callback() {
    // Made in place: a temporary Token would answer no as it ends.
    auto token = std::make_shared<Token>();
    token->shared = shared_;
    return [token] { token->shared->give(true); };
}

bool CallbackAnswer::wait() const {
    std::unique_lock lock(shared_->mutex);
    shared_->given.wait(lock, [this] { return shared_->answer.has_value(); });
    return *shared_->answer;
}

}  // namespace velmora
