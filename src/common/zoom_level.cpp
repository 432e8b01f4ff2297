/*
 * Moves page zoom through a fixed ascending table of steps and keeps the level in a one-line text
 * file. zoom_in and zoom_out scan the table from either end with kSlack tolerance, read_zoom_level
 * accepts only one whole finite number near the table's range, and write_zoom_level writes the
 * shortest to_chars form and a newline.
 */
#include "common/zoom_level.h"
#include "common/owner_only_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace velmora {
namespace {

constexpr std::array<double, 17> kSteps = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                           1.25, 1.5,  1.75, 2.0, 2.5,  3.0, 4.0, 5.0};
constexpr double kSlack = 0.001;  // levels read back from text

}  // namespace

double zoom_in(double level) {
    // kSlack keeps a level a hair above a step from counting as below it: from 1.0005 the next
    // step is 1.1, not 1.0; from 5.0 it stays 5.0.
    for (double step : kSteps)
        if (step > level + kSlack) return step;
    return kSteps.back();
}

double zoom_out(double level) {
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
        if (*it < level - kSlack) return *it;
    return kSteps.front();
}

double clamp_zoom_level(double level) {
    if (!std::isfinite(level)) return kDefaultZoom;
    return level < kSteps.front() ? kSteps.front() : level > kSteps.back() ? kSteps.back() : level;
}

double read_zoom_level(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    double level = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
    // The whole trimmed text must be one number; a missing file reads as empty and gives the
    // default.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(level))
        return kDefaultZoom;
    // A level within kSlack outside the range is returned unclamped.
    if (level < kSteps.front() - kSlack || level > kSteps.back() + kSlack) return kDefaultZoom;
    return level;
}

void write_zoom_level(const std::filesystem::path& file, double level) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, level);
    if (error != std::errc()) return;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Called after the stream has created the file and before any byte is written.
    restrict_to_owner(file);
    out.write(text, end - text);
    out.put('\n');
}

}  // namespace velmora
