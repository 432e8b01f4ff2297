// The real velmora executable in a private X server: its window, its colours
// in the dark and the light scheme, and a clean end on WM_DELETE_WINDOW.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui_session.h"

namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;

// Each test gets its own fixture object, so it gets a new X server and new home folders; a keyfile
// written by one test never reaches another.
class VelmoraWindow : public ::testing::Test {
protected:
    XServer x;
    TempFolder home;
    TempFolder empty_server_dir;  // no server.js: the start page shows a failure

    // If the X server did not start, every later window lookup would fail with a misleading
    // message, so the test stops here first.
    void SetUp() override { ASSERT_TRUE(x.ok()) << "Xvfb did not start"; }

    // Builds on gui_environment for this display and home. VL_DIR names the folder without
    // server.js, so the program reaches its failure page, and VL_NO_UPDATE_CHECK is set for every
    // start built here.
    std::map<std::string, std::string> environment() const {
        auto env = gui_environment(x, home);
        env["VL_DIR"] = empty_server_dir.path();
        env["VL_NO_UPDATE_CHECK"] = "1";
        return env;
    }

    // Starts velmora and waits for its window to show `background` with some
    // star pixels in `star`; returns the window id and the screenshot.
    struct Shown {
        std::string window;
        Screenshot shot;
    };
    // Each check first finds a window of this pid and keeps its id once found, then screenshots
    // it. The check passes only when pixel (2,2) equals background and more than at_least pixels
    // have the star colour; with the default of 200, that means at least 201. The last screenshot
    // is kept so that a timeout can report it.
    std::optional<Shown> start_and_wait_for(Child& velmora, Rgb background, Rgb star, int at_least = 200) {
        Shown shown;
        bool painted = eventually([&] {
            // Once found, the id is reused, so later checks only repeat the screenshot.
            if (shown.window.empty()) shown.window = find_velmora_window(x, velmora.pid()).value_or("");
            if (shown.window.empty()) return false;
            auto shot = screenshot(x, shown.window);
            if (!shot) return false;
            shown.shot = std::move(*shot);
            return shown.shot.at(2, 2) == background && shown.shot.count(star) > at_least;
        });
        if (!painted) {
            // If no screenshot was ever taken, width is 0 and at() is not called; the corner is
            // then printed as a default Rgb.
            const Rgb corner = shown.shot.width ? shown.shot.at(2, 2) : Rgb{};
            ADD_FAILURE() << "window \"" << shown.window << "\", last screenshot " << shown.shot.width << "x"
                          << shown.shot.height << ", corner " << int(corner.r) << "," << int(corner.g) << ","
                          << int(corner.b) << ", star pixels " << shown.shot.count(star);
            return std::nullopt;
        }
        return shown;
    }

    // A still-running process after 15 s, an end by signal, or a non-zero exit status each fails
    // the test, even if the window has already gone.
    void close_and_expect_clean_exit(Child& velmora, const std::string& window) {
        ASSERT_TRUE(close_window(x, window));
        auto status = velmora.wait(15s);
        ASSERT_TRUE(status.has_value()) << "velmora still runs after WM_DELETE_WINDOW";
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by a signal";
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
};

TEST_F(VelmoraWindow, OpensTitled1440By900WithMinimum900By600AndClosesCleanly) {
    Child velmora({VL_VELMORA_EXE}, environment());
    std::string window;
    ASSERT_TRUE(eventually([&] {
        window = find_velmora_window(x, velmora.pid()).value_or("");
        return !window.empty();
    })) << "no visible window titled Velmora";

    // Only the size substring is looked for, so the position that xdotool also prints does not
    // matter.
    const std::string geometry = run_command("DISPLAY=" + x.display() + " xdotool getwindowgeometry " + window);
    EXPECT_NE(geometry.find("Geometry: 1440x900"), std::string::npos) << geometry;

    const std::string props =
        run_command("DISPLAY=" + x.display() + " xprop -id " + window + " WM_NORMAL_HINTS _NET_WM_NAME WM_NAME");
    EXPECT_NE(props.find("minimum size: 900 by 600"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Velmora\""), std::string::npos) << props;

    close_and_expect_clean_exit(velmora, window);
}

TEST_F(VelmoraWindow, DarkColoursWithoutADesktopPreference) {
    Child velmora({VL_VELMORA_EXE}, environment());
    // Home holds no keyfile, so no desktop preference exists. The two zero counts afterwards rule
    // out a page that mixes light colours into the dark palette.
    auto shown = start_and_wait_for(velmora, rgb(0x12162f), rgb(0xffd666));
    ASSERT_TRUE(shown) << "the dark start page never appeared";
    EXPECT_EQ(shown->shot.count(rgb(0xf4f5ff)), 0) << "light background in the dark scheme";
    EXPECT_EQ(shown->shot.count(rgb(0xb07a00)), 0) << "light accent in the dark scheme";
    close_and_expect_clean_exit(velmora, shown->window);
}

TEST_F(VelmoraWindow, LightColoursWhenTheDesktopPrefersLight) {
    // The keyfile goes under the fixture's home before the program starts, so it is in place when
    // the program launches.
    home.write("config/glib-2.0/settings/keyfile", "[org/gnome/desktop/interface]\ncolor-scheme='prefer-light'\n");
    Child velmora({VL_VELMORA_EXE}, environment());
    auto shown = start_and_wait_for(velmora, rgb(0xf4f5ff), rgb(0xb07a00));
    ASSERT_TRUE(shown) << "the light start page never appeared";
    EXPECT_EQ(shown->shot.count(rgb(0x12162f)), 0) << "dark background in the light scheme";
    EXPECT_EQ(shown->shot.count(rgb(0xffd666)), 0) << "dark accent in the light scheme";
    close_and_expect_clean_exit(velmora, shown->window);
}

TEST_F(VelmoraWindow, DarkColoursWhenTheDesktopPrefersDark) {
    // The same check as the test without a preference, but reached through an explicit prefer-dark
    // value.
    home.write("config/glib-2.0/settings/keyfile", "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
    Child velmora({VL_VELMORA_EXE}, environment());
    auto shown = start_and_wait_for(velmora, rgb(0x12162f), rgb(0xffd666));
    ASSERT_TRUE(shown) << "the dark start page never appeared";
    close_and_expect_clean_exit(velmora, shown->window);
}

// A server folder whose name is not UTF-8 (a Latin-1 "café"): the failure
// message still reaches the page, in the error colour, instead of the page
// saying "Starting Velmora..." for ever.
TEST_F(VelmoraWindow, AFolderNameThatIsNotUtf8StillShowsTheFailure) {
    // A lone 0xE9 byte is not valid UTF-8. If mkdir fails, the test stops rather than testing a
    // folder that does not exist.
    const std::string folder = home.path() + "/caf\xE9";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Unlike environment(), this does not set VL_DIR; the folder reaches the program through
    // --vl-dir instead.
    auto env = gui_environment(x, home);
    env["VL_NO_UPDATE_CHECK"] = "1";
    // Only the test copy of the program logs page scripts; this one must not.
    const std::string script_log = home.path() + "/scripts.log";
    env["VL_TEST_SCRIPT_LOG"] = script_log;
    Child velmora({VL_VELMORA_EXE, "--vl-dir", folder}, env);
    // The threshold drops to 50 pixels of the error colour, from the default of 200.
    auto shown = start_and_wait_for(velmora, rgb(0x12162f), rgb(0xff8b8b), 50);
    ASSERT_TRUE(shown) << "the failure message never appeared";
    close_and_expect_clean_exit(velmora, shown->window);
    // This is checked only after the process has exited, so no later write by it can create the
    // file.
    EXPECT_NE(access(script_log.c_str(), F_OK), 0) << "the program wrote the page scripts to " << script_log;
}

}  // namespace
