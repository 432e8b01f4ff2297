#include "common/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace velmora {
namespace {

TEST(WindowStateTest, TextRoundTrips) {
    for (const WindowState& state : {WindowState{{10, 20, 1000, 700}, false}, WindowState{{-1200, -30, 900, 600}, true}}) {
        const auto back = parse_window_state(window_state_text(state));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, state);
    }
}

TEST(WindowStateTest, DamagedOrForeignTextIsRefused) {
    const char* cases[] = {
        "",
        "{",
        "null",
        "[]",
        "{\"x\":1,\"y\":2,\"width\":3,\"height\":4}",                              // no maximized
        "{\"x\":1,\"y\":2,\"width\":3,\"maximized\":false}",                        // no height
        "{\"x\":1.5,\"y\":2,\"width\":3,\"height\":4,\"maximized\":false}",         // not an integer
        "{\"x\":\"1\",\"y\":2,\"width\":3,\"height\":4,\"maximized\":false}",       // a string
        "{\"x\":1,\"y\":2,\"width\":0,\"height\":4,\"maximized\":false}",           // empty
        "{\"x\":1,\"y\":2,\"width\":3,\"height\":-4,\"maximized\":false}",          // negative
        "{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"maximized\":1}",               // not a boolean
        "{\"x\":99999999999,\"y\":2,\"width\":3,\"height\":4,\"maximized\":false}", // beyond int
        "{\"x\":1,\"y\":2,\"width\":3000000,\"height\":4,\"maximized\":false}",     // beyond any screen
        "{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"maximized\":false} trailing",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_window_state(text)) << text;
    EXPECT_TRUE(parse_window_state("{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"maximized\":false,\"later\":[1]}"));
}

TEST(WindowStateTest, FileReadingIsBoundedAndMissingFilesGiveNothing) {
    const auto folder = std::filesystem::temp_directory_path() / ("vl-window-state-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "window-state.json";
    EXPECT_FALSE(read_window_state(file));
    const std::string good = window_state_text({{5, 6, 1000, 700}, true});
    std::ofstream(file, std::ios::binary) << good;
    ASSERT_TRUE(read_window_state(file));
    // The same state padded with white space beyond the limit: refused.
    std::ofstream(file, std::ios::binary) << good << std::string(kWindowStateMaxBytes, ' ');
    EXPECT_FALSE(read_window_state(file));
    // Deep nesting within the limit is simply not a state.
    std::ofstream(file, std::ios::binary) << std::string(2000, '[') << std::string(2000, ']');
    EXPECT_FALSE(read_window_state(file));
    std::filesystem::remove_all(folder);
}

TEST(WindowStateTest, ShowsOnAMonitorNeedsAGrabbablePiece) {
    const std::vector<WindowRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        WindowRect rect;
        bool shows;
    } cases[] = {
        {{100, 100, 1000, 700}, true},
        {{2000, 100, 1000, 700}, true},    // on the second monitor
        {{3200, 100, 1000, 700}, false},   // right of both
        {{3150, 100, 1000, 700}, false},   // 50 px on the second monitor
        {{3136, 100, 1000, 700}, true},    // 64 px
        {{100, 1050, 1000, 700}, false},   // 30 px tall on the first
        {{100, 1048, 1000, 700}, true},    // 32 px
        {{-5000, -5000, 900, 600}, false}, // a monitor that is gone
        {{0, 0, 0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shows_on_a_monitor(c.rect, monitors), c.shows) << c.rect.x << "," << c.rect.y;
}

TEST(WindowStateTest, FirstPlacementShrinksToTheWorkAreaButNotBelowTheMinimum) {
    struct Case {
        WindowRect work;
        WindowRect expected;
        bool fits;
    } cases[] = {
        {{0, 0, 1920, 1040}, {240, 70, 1440, 900}, true},
        {{0, 30, 1600, 1000}, {80, 80, 1440, 900}, true},
        {{0, 0, 1280, 680}, {0, 0, 1280, 680}, true},     // 150 % on 1080p: 1280 x 680 logical
        {{1920, 0, 1024, 740}, {1920, 0, 1024, 740}, true},
        {{0, 0, 1000, 560}, {0, 0, 1000, 600}, false},    // not even 600 tall: top-left
        {{10, 20, 800, 500}, {10, 20, 900, 600}, false},
        {{0, 0, 1440, 900}, {0, 0, 1440, 900}, true},
    };
    for (const auto& c : cases) {
        const FirstPlacement p = first_window_placement(c.work, 1440, 900, 900, 600);
        EXPECT_EQ(p.rect, c.expected) << c.work.width << "x" << c.work.height;
        EXPECT_EQ(p.fits, c.fits) << c.work.width << "x" << c.work.height;
    }
}

TEST(WindowStateTest, StartPlacementUsesTheKeptStateOnlyWhereItStillShows) {
    const std::vector<WindowRect> monitors = {{0, 0, 1920, 1080}};
    const WindowRect work{0, 0, 1920, 1040};
    const WindowRect first{240, 70, 1440, 900};

    StartPlacement p = start_placement(std::nullopt, monitors, work, 1440, 900, 900, 600);
    EXPECT_EQ(p.rect, first);
    EXPECT_FALSE(p.maximized);
    EXPECT_FALSE(p.kept);

    p = start_placement(WindowState{{50, 60, 1000, 700}, true}, monitors, work, 1440, 900, 900, 600);
    EXPECT_EQ(p.rect, (WindowRect{50, 60, 1000, 700}));
    EXPECT_TRUE(p.maximized);
    EXPECT_TRUE(p.kept);

    // The monitor it was on is gone: the first placement, still maximised.
    p = start_placement(WindowState{{2500, 60, 1000, 700}, true}, monitors, work, 1440, 900, 900, 600);
    EXPECT_EQ(p.rect, first);
    EXPECT_TRUE(p.maximized);
    EXPECT_FALSE(p.kept);

    // A kept size below the minimum grows to it.
    p = start_placement(WindowState{{10, 10, 300, 200}, false}, monitors, work, 1440, 900, 900, 600);
    EXPECT_EQ(p.rect, (WindowRect{10, 10, 900, 600}));
}

}  // namespace
}  // namespace velmora
