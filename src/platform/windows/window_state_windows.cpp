#include "platform/windows/window_state_windows.h"

#include <vector>

#include "common/app_log.h"
#include "platform/files.h"

namespace velmora::platform::windows {
namespace {

constexpr UINT kSaveDelayMs = 500;  // a drag or resize settles first

WindowRect from_rect(const RECT& r) { return WindowRect{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

BOOL CALLBACK add_monitor(HMONITOR, HDC, LPRECT area, LPARAM data) {
    reinterpret_cast<std::vector<WindowRect>*>(data)->push_back(from_rect(*area));
    return TRUE;
}

}  // namespace

Opening opening_placement(const std::filesystem::path& state_file, SIZE first_outer, SIZE min_outer) {
    Opening opening;
    if (!state_file.empty()) opening.kept = read_window_state(state_file);
    std::vector<WindowRect> monitors;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors));
    MONITORINFO primary{};
    primary.cbSize = sizeof primary;
    WindowRect work{0, 0, first_outer.cx, first_outer.cy};
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary)) work = from_rect(primary.rcWork);
    opening.placement =
        start_placement(opening.kept, monitors, work, first_outer.cx, first_outer.cy, min_outer.cx, min_outer.cy);
    return opening;
}

WindowStateKeeper::WindowStateKeeper(HWND window, std::filesystem::path file, WindowState opened,
                                     std::optional<WindowState> written)
    : window_(window), file_(std::move(file)), state_(opened), written_(written) {}

WindowStateKeeper::~WindowStateKeeper() { KillTimer(window_, kTimerId); }

void WindowStateKeeper::changed() {
    // Before the window is first shown (its creation, the maximising) there
    // is nothing of the user's to keep.
    if (!IsWindowVisible(window_)) return;
    SetTimer(window_, kTimerId, kSaveDelayMs, nullptr);  // restarts a running one
}

void WindowStateKeeper::keep_now() {
    KillTimer(window_, kTimerId);
    // A minimised window keeps the state it had; a maximised one keeps its
    // normal bounds from before.
    if (IsWindowVisible(window_) && !IsIconic(window_)) {
        state_.maximized = IsZoomed(window_) != FALSE;
        RECT r{};
        if (!state_.maximized && GetWindowRect(window_, &r)) state_.normal = from_rect(r);
    }
    if (written_ == state_ || state_.normal.width <= 0) return;
    if (auto replaced = replace_file(file_, window_state_text(state_)); !replaced) {
        app_log::write("window state not kept: " + replaced.message());
        return;
    }
    written_ = state_;
}

}  // namespace velmora::platform::windows
