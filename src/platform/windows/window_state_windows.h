// The main window's place between starts on Windows: its outer rectangle in
// physical screen pixels and its maximised state, read from and kept in the
// state file (common/window_state.h) when they change (debounced) and when
// the window goes.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>

#include "common/window_state.h"

namespace velmora::platform::windows {

// Where the window opens: the kept state when it still shows on a monitor,
// else `first_outer` (the first size as an outer size at the primary
// monitor's DPI; `min_outer` likewise) shrunk to and centred in the primary
// monitor's work area. `kept` is what the file held, for the keeper.
struct Opening {
    StartPlacement placement;
    std::optional<WindowState> kept;
};
Opening opening_placement(const std::filesystem::path& state_file, SIZE first_outer, SIZE min_outer);

class WindowStateKeeper {
public:
    WindowStateKeeper(HWND window, std::filesystem::path file, WindowState opened, std::optional<WindowState> written);
    ~WindowStateKeeper();
    WindowStateKeeper(const WindowStateKeeper&) = delete;
    WindowStateKeeper& operator=(const WindowStateKeeper&) = delete;

    // The window moved, was resized, maximised or minimised (WM_SIZE,
    // WM_MOVE): kept once it has been still for a moment.
    void changed();
    // WM_TIMER with this id.
    static constexpr UINT_PTR kTimerId = 0x564C;  // "VL"
    // Reads the window and writes the file now if the state changed.
    void keep_now();

private:
    HWND window_;
    std::filesystem::path file_;
    WindowState state_;
    std::optional<WindowState> written_;
};

}  // namespace velmora::platform::windows
