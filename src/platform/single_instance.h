// One running instance per user session. The first start owns the instance
// lock and listens for hand-offs; a later start forwards its working folder
// and arguments to it and then ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace velmora::platform {

enum class InstanceRole {
    First,             // this process runs the application and holds the instance lock
    FirstWithoutLock,  // runs the application, but no instance lock could be had anywhere
    HandedOver,        // another instance runs; this one has to end with exit code 0
    // Windows: another instance runs with administrator rights and this one
    // may not even open its lock; nothing was handed over. This one tells
    // the user (kRunningWithHigherRightsText) and ends with exit code 0.
    RunningWithHigherRights,
};

inline constexpr const char* kRunningWithHigherRightsText =
    "Velmora is already running with administrator rights. Close it, then open Velmora again.";

// Called on the UI thread once per accepted hand-off, with the forwarded
// arguments (program path first) and working folder.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

// UI thread, right after the application is built and before anything else
// of it runs; needs no display. First: the instance lock is taken and the
// hand-off listener is attached to the event loop; both are released by the
// pre-exit clean-up. When no folder for the lock can be used at all, the
// process runs as FirstWithoutLock: it cannot know that it is alone, so it
// must not act on what another instance may have written. HandedOver: another instance holds the lock; the working folder
// and command line have been forwarded to it, or the attempt has given up
// after the fixed waits. The caller then runs the pre-exit clean-up and ends
// the process with exit code 0. Diagnostics of a failed hand-off go nowhere.
//
// While the running instance closes (AppHandle::closing) it answers a
// hand-off without acting on it. A start whose hand-off was not taken waits
// up to `lock_wait` for the lock and then runs as the first instance; when
// the lock stays taken it is HandedOver as before.
InstanceRole acquire_single_instance(const AppHandle& app, std::string_view identifier,
                                     SecondInstanceCallback on_second_instance,
                                     std::chrono::milliseconds lock_wait = std::chrono::milliseconds(0));

}  // namespace velmora::platform
