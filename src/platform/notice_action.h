// The button of a window's notice ("Start again"): its text, and what
// pressing it does (on the UI thread, after the notice has hidden; at most
// once).
#pragma once

#include <functional>
#include <string>

namespace velmora::platform {

struct NoticeAction {
    std::string label;
    std::function<void()> run;
};

}  // namespace velmora::platform
