/*
 * Reads, writes and applies the main window's kept state. parse_window_state checks a JSON object
 * member by member through member_int, and read_window_state feeds it at most one byte more than
 * the size limit so oversize files still fail there. start_placement restores the kept rectangle
 * only when shows_on_a_monitor finds enough of it on one monitor, and otherwise falls back to
 * first_window_placement, which centres the window in the work area or pins it to its top-left
 * corner.
 */
#include "common/window_state.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/outside_json.h"

namespace velmora {
namespace {

// Far beyond any desktop of monitors, small enough that sums stay in int.
constexpr long long kCoordinateLimit = 1'000'000;

// Yields the member only when it is present, a JSON integer (1.5 or "3" are refused) and within
// [low, high]; checking the range before narrowing keeps the int cast exact.
std::optional<int> member_int(const nlohmann::json& object, const char* name, long long low, long long high) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const long long value = it->get<long long>();
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

// Length of the intersection of two intervals, computed in long long so start + length cannot
// overflow int; disjoint or touching intervals give 0. Example: (0, 100) and (50, 100) overlap
// from 50 to 100, giving 50.
int overlap(int a_start, int a_length, int b_start, int b_length) {
    const long long start = std::max<long long>(a_start, b_start);
    const long long end = std::min<long long>(static_cast<long long>(a_start) + a_length,
                                              static_cast<long long>(b_start) + b_length);
    return end > start ? static_cast<int>(end - start) : 0;
}

}  // namespace

std::optional<WindowState> parse_window_state(std::string_view text) {
    if (text.size() > kWindowStateMaxBytes) return std::nullopt;
    // Written by us, but a file in the user's folder is outside input.
    const auto parsed = parse_outside_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& doc = *parsed;
    const auto x = member_int(doc, "x", -kCoordinateLimit, kCoordinateLimit);
    const auto y = member_int(doc, "y", -kCoordinateLimit, kCoordinateLimit);
    const auto width = member_int(doc, "width", 1, kCoordinateLimit);
    const auto height = member_int(doc, "height", 1, kCoordinateLimit);
    const auto maximized = doc.find("maximized");
    // All five members must be present with the right types; one bad member discards the whole
    // state.
    if (!x || !y || !width || !height || maximized == doc.end() || !maximized->is_boolean()) return std::nullopt;
    return WindowState{WindowRect{*x, *y, *width, *height}, maximized->get<bool>()};
}

std::string window_state_text(const WindowState& state) {
    nlohmann::json doc = {{"x", state.normal.x},
                          {"y", state.normal.y},
                          {"width", state.normal.width},
                          {"height", state.normal.height},
                          {"maximized", state.maximized}};
    return doc.dump() + "\n";
}

std::optional<WindowState> read_window_state(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // Reading one byte past the limit lets parse_window_state reject an oversize file as too long
    // rather than parse a truncated one; gcount trims the buffer to what was read.
    std::string text(kWindowStateMaxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parse_window_state(text);
}

bool shows_on_a_monitor(const WindowRect& rect, const std::vector<WindowRect>& monitors) {
    if (rect.width <= 0 || rect.height <= 0) return false;
    // A window smaller than 64 x 32 must overlap entirely; both axes must be met by the same
    // monitor, and an empty monitor list shows nothing.
    const int need_x = std::min(rect.width, 64), need_y = std::min(rect.height, 32);
    return std::any_of(monitors.begin(), monitors.end(), [&](const WindowRect& m) {
        return overlap(rect.x, rect.width, m.x, m.width) >= need_x && overlap(rect.y, rect.height, m.y, m.height) >= need_y;
    });
}

FirstPlacement first_window_placement(const WindowRect& work_area, int width, int height, int min_width,
                                      int min_height) {
    FirstPlacement placement;
    WindowRect& r = placement.rect;
    // The minimum wins over the work area, so the rectangle can end up larger than the work area,
    // which `fits` reports. Example: a 1920 x 1040 work area at (0, 0) and a 1200 x 800 request
    // give 1200 x 800 at (360, 120); a 700-wide work area with an 800 minimum gives width 800 and
    // fits false.
    r.width = std::max(std::min(width, work_area.width), min_width);
    r.height = std::max(std::min(height, work_area.height), min_height);
    placement.fits = r.width <= work_area.width && r.height <= work_area.height;
    if (placement.fits) {
        r.x = work_area.x + (work_area.width - r.width) / 2;
        r.y = work_area.y + (work_area.height - r.height) / 2;
    } else {
        r.x = work_area.x;
        r.y = work_area.y;
    }
    return placement;
}

StartPlacement start_placement(const std::optional<WindowState>& kept, const std::vector<WindowRect>& monitors,
                               const WindowRect& work_area, int width, int height, int min_width, int min_height) {
    StartPlacement placement;
    // Maximised follows the kept state even when its rectangle is off every monitor and the first
    // placement is used.
    if (kept) placement.maximized = kept->maximized;
    if (kept && shows_on_a_monitor(kept->normal, monitors)) {
        placement.rect = kept->normal;
        // A kept size below the current minimum is raised to it; `fits` keeps its default true for
        // a kept rectangle.
        placement.rect.width = std::max(placement.rect.width, min_width);
        placement.rect.height = std::max(placement.rect.height, min_height);
        placement.kept = true;
        return placement;
    }
    const FirstPlacement first = first_window_placement(work_area, width, height, min_width, min_height);
    placement.rect = first.rect;
    placement.fits = first.fits;
    return placement;
}

}  // namespace velmora
