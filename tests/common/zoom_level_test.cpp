/*
 * Tests the zoom helpers, which step in and out along a fixed ladder of levels and clamp levels an
 * engine reports. It also tests the file that stores the chosen level, where a missing or unusable
 * file reads as kDefaultZoom.
 */
#include "common/zoom_level.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "support/temp_folder.h"

namespace velmora {
namespace {

TEST(ZoomLevel, StepsGoThroughTheBrowserLevelsAndStopAtTheEnds) {
    EXPECT_DOUBLE_EQ(zoom_in(1.0), 1.1);
    EXPECT_DOUBLE_EQ(zoom_in(1.1), 1.25);
    EXPECT_DOUBLE_EQ(zoom_out(1.0), 0.9);
    EXPECT_DOUBLE_EQ(zoom_out(0.9), 0.8);
    // At the ends of the ladder, 5.0 going in and 0.25 going out, the level stays where it is
    // rather than wrapping round or failing.
    EXPECT_DOUBLE_EQ(zoom_in(5.0), 5.0);
    EXPECT_DOUBLE_EQ(zoom_out(0.25), 0.25);
    // Between steps: the nearest step in that direction.
    EXPECT_DOUBLE_EQ(zoom_in(1.2), 1.25);
    // 1.2 lies between 1.1 and 1.25, so each direction lands on the nearest ladder value instead
    // of moving a whole step away from 1.2.
    EXPECT_DOUBLE_EQ(zoom_out(1.2), 1.1);
    // In and out again comes back.
    double level = 1.0;
    for (int i = 0; i < 5; ++i) level = zoom_in(level);
    for (int i = 0; i < 5; ++i) level = zoom_out(level);
    // Each step lands exactly on a ladder value, so five steps back must give exactly 1.0; any
    // drift would fail this check.
    EXPECT_DOUBLE_EQ(level, 1.0);
}

// What an engine reports by itself is kept within the steps' range.
TEST(ZoomLevel, ReportedLevelsAreClampedToTheStepsRange) {
    const struct {
        double reported, kept;
    } cases[] = {{1.0, 1.0}, {1.37, 1.37}, {0.25, 0.25}, {5.0, 5.0}, {0.1, 0.25}, {0.0, 0.25}, {-2.0, 0.25},
                 {7.5, 5.0}, {std::numeric_limits<double>::infinity(), 1.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0}};
    // Non-finite reports (infinity, NaN) give 1.0, while finite values outside the range are
    // pinned to 0.25 or 5.0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(clamp_zoom_level(c.reported), c.kept) << c.reported;
}

TEST(ZoomLevel, KeptLevelReadsBackAndBadFilesGiveTheDefault) {
    testing_support::TempFolder dir;
    // The "sub" folder does not exist yet, so the write below must create it for the read-back to
    // give 1.25.
    const auto file = dir.path() / "sub" / "zoom-level";
    EXPECT_DOUBLE_EQ(read_zoom_level(file), kDefaultZoom);  // missing
    write_zoom_level(file, 1.25);
    EXPECT_DOUBLE_EQ(read_zoom_level(file), 1.25);
    write_zoom_level(file, 0.67);
    EXPECT_DOUBLE_EQ(read_zoom_level(file), 0.67);

    // These texts are unparsable or lie outside 0.25..5.0, and reading gives the default rather
    // than a clamped value, so "9" yields kDefaultZoom and not 5.0.
    for (const char* text : {"", "abc", "1.5x", "0", "-1", "9", "nan", "inf", "1e308", "0.1"}) {
        SCOPED_TRACE(text);
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_DOUBLE_EQ(read_zoom_level(file), kDefaultZoom);
    }
    // A trailing line end after the number is tolerated.
    std::ofstream(file, std::ios::trunc) << "1.75\r\n";
    EXPECT_DOUBLE_EQ(read_zoom_level(file), 1.75);
}

}  // namespace
}  // namespace velmora
