// A yes/no given by a callback that the receiver either runs (yes) or drops
// without running (no): a page's leave/stay question answers an ask that
// way. Another thread waits for the answer.
#pragma once

#include <functional>
#include <memory>

namespace velmora {

class CallbackAnswer {
public:
    CallbackAnswer();

    // The callback to hand over. Running any copy of it answers yes; the
    // last copy destroyed without a run answers no. Call once.
    std::function<void()> callback();

    // Blocks until the answer is given, then returns it.
    bool wait() const;

private:
    struct Shared;
    struct Token;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmora
