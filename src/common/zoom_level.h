// Page zoom: the steps Ctrl +/- move through, and the level kept between
// starts in a small file of the data folder.
#pragma once

#include <filesystem>

namespace velmora {

inline constexpr double kDefaultZoom = 1.0;

// The next larger / smaller step (25 % to 500 %, the steps browsers use);
// the same level at either end. A level between steps moves to the nearest
// step in that direction.
double zoom_in(double level);
double zoom_out(double level);

// `level` brought into the range of the steps (25 % to 500 %), for levels
// an engine reports by itself.
double clamp_zoom_level(double level);

// The level kept in `file`; kDefaultZoom when it is missing, unreadable or
// out of range.
double read_zoom_level(const std::filesystem::path& file);

// Keeps `level` in `file` (created with its folder if missing); failures are
// ignored, the zoom then simply starts at the default next time.
void write_zoom_level(const std::filesystem::path& file, double level);

}  // namespace velmora
