// The main window's place kept between starts (window-state.json in the data
// folder) and the rule for its first size. Units are the platform's own: on
// Linux the window's position and inner size in logical pixels, on Windows
// its outer rectangle in physical screen pixels; monitors and work areas are
// given in the same units.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::string_view kWindowStateFileName = "window-state.json";
// A kept state is a few dozen bytes; anything larger is not ours.
inline constexpr std::size_t kWindowStateMaxBytes = 4096;

struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowRect&) const = default;
};

struct WindowState {
    WindowRect normal;  // the restored (neither maximised nor minimised) bounds
    bool maximized = false;
    bool operator==(const WindowState&) const = default;
};

// The state in the file's text: one JSON object with the integers "x", "y",
// "width", "height" and the boolean "maximized" (other members ignored);
// nullopt for anything else, sizes that are not positive or values beyond
// any screen.
std::optional<WindowState> parse_window_state(std::string_view text);
std::string window_state_text(const WindowState& state);

// The state kept in `file`; nullopt when it is missing, larger than
// kWindowStateMaxBytes or damaged.
std::optional<WindowState> read_window_state(const std::filesystem::path& file);

// True when enough of `rect` lies on one of `monitors` to be seen and
// grabbed (64 x 32 pixels, or all of a smaller window).
bool shows_on_a_monitor(const WindowRect& rect, const std::vector<WindowRect>& monitors);

// The first size: `width` x `height` shrunk to the work area, never below
// `min_width` x `min_height`; centred in the work area when it fits there,
// at the work area's top-left corner when even the minimum does not.
struct FirstPlacement {
    WindowRect rect;
    bool fits = true;  // false: placed top-left, larger than the work area
};
FirstPlacement first_window_placement(const WindowRect& work_area, int width, int height, int min_width,
                                      int min_height);

// Where the window opens: the kept normal bounds (never below the minimum)
// when they still show on a monitor, else the first placement; maximised
// when the kept state says so, whatever the monitors.
struct StartPlacement {
    WindowRect rect;
    bool maximized = false;
    bool kept = false;  // the rectangle comes from the kept state
    bool fits = true;   // as FirstPlacement::fits; true for a kept one
};
StartPlacement start_placement(const std::optional<WindowState>& kept, const std::vector<WindowRect>& monitors,
                               const WindowRect& work_area, int width, int height, int min_width, int min_height);

}  // namespace velmora
