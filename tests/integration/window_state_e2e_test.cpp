// The real velmora under a private Xvfb: the window's place and maximised
// state survive a restart (under openbox, which maximises), a damaged or
// foreign state file falls back to the first size, and the first size is
// shrunk to a small screen (no window manager: the work area is the screen).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "gui_session.h"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace velmora::testing;
using namespace std::chrono_literals;

// Pixel place and size of a window. The defaulted equality compares all four fields, so a restore
// must match position as well as size.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

// Prints in X geometry form, width x height + x + y (for example 1000x700+130+95), for failure
// messages.
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// The client window's place as xdotool reports it.
std::optional<Geometry> geometry(const XServer& x, const std::string& window) {
    const std::string text = run_command("DISPLAY=" + x.display() + " xdotool getwindowgeometry " + window);
    std::smatch m;
    // The position may be negative for a window past the left or top edge, and the rest of that
    // line is skipped. Output that does not match gives nullopt, which the callers' predicates
    // read as not yet.
    static const std::regex form(R"(Position: (-?\d+),(-?\d+)[^\n]*\n\s*Geometry: (\d+)x(\d+))");
    if (!std::regex_search(text, m, form)) return std::nullopt;
    return Geometry{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// Reads as maximised only when both the vertical and the horizontal flag are listed, so a window
// maximised one way only reads false.
bool maximized(const XServer& x, const std::string& window) {
    const std::string props = run_command("DISPLAY=" + x.display() + " xprop -id " + window + " _NET_WM_STATE");
    return props.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           props.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

// Asks the window manager to maximise or restore the window, as its title
// bar button does (EWMH _NET_WM_STATE).
bool set_maximized(const XServer& x, const std::string& window, bool on) {
    Display* d = XOpenDisplay(x.display().c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    // xdotool prints the window id in decimal, so base-10 stoul reads it. Text that is not a
    // number throws.
    e.xclient.window = static_cast<Window>(std::stoul(window));
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 1;  // a normal application
    // Sent to the root with the substructure masks so that the window manager, which redirects the
    // root, receives it. A non-zero Status only means Xlib sent the event, so callers still wait
    // for the change itself.
    const Status sent = XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return sent != 0;
}

// A missing file gives an empty string rather than an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WindowStateE2ETest : public ::testing::Test {
protected:
    TempFolder home;
    TempFolder empty_server_dir;  // no server.js: the start page shows why

    // The place the test expects velmora to keep its state under the test's home. The loops inside
    // one test share this home.
    fs::path state_file() const { return fs::path(home.path()) / "data" / "com.tarrowind.velmora" / "window-state.json"; }

    // Starts from the shared GUI environment, then points VL_DIR at an empty folder, stops the
    // update check and turns off WebKit's compositing mode.
    std::map<std::string, std::string> environment(const XServer& x) const {
        auto env = gui_environment(x, home);
        env["VL_DIR"] = empty_server_dir.path();
        env["VL_NO_UPDATE_CHECK"] = "1";
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
        return env;
    }

    // allow_exceptions is false, so an empty, cut-short or damaged file gives a discarded value
    // instead of throwing. Callers test is_object() before reading fields.
    nlohmann::json kept() const { return nlohmann::json::parse(read_file(state_file()), nullptr, false); }

    // Returns an empty string when no window turns up. The failure here is non-fatal, so each
    // caller asserts on emptiness itself.
    std::string wait_for_window(const XServer& x, Child& velmora) {
        std::string window;
        EXPECT_TRUE(eventually([&] {
            window = find_velmora_window(x, velmora.pid()).value_or("");
            return !window.empty();
        })) << "no visible window titled Velmora";
        return window;
    }

    // An ASSERT failure here returns only from this helper, not from the test. A clean exit means
    // status 0 within 30 seconds of the close request.
    void close_and_expect_clean_exit(const XServer& x, Child& velmora, const std::string& window) {
        ASSERT_TRUE(close_window(x, window));
        auto status = velmora.wait(30s);
        ASSERT_TRUE(status.has_value()) << "velmora still runs after WM_DELETE_WINDOW";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
};

// One X server with a window manager for the tests that maximise.
class WindowStateWithManagerTest : public WindowStateE2ETest {
protected:
    // One Xvfb and one openbox, kept in static members, serve every test in this suite until
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        x_ = std::make_unique<XServer>();
        ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
        openbox_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox"},
                                           std::map<std::string, std::string>{{"DISPLAY", x_->display()},
                                                                              {"HOME", "/tmp"},
                                                                              {"PATH", "/usr/bin:/bin"}});
        ASSERT_GT(openbox_->pid(), 0) << "openbox did not start";
        // Waits until openbox has set _NET_SUPPORTING_WM_CHECK on the root (xprop then prints
        // "window id"), so that maximise requests have a manager to handle them.
        ASSERT_TRUE(eventually([] {
            return run_command("DISPLAY=" + x_->display() + " xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                   std::string::npos;
        })) << "openbox did not announce itself";
    }
    // Stops openbox before the X server it is connected to.
    static void TearDownTestSuite() {
        openbox_.reset();
        x_.reset();
    }
    static inline std::unique_ptr<XServer> x_;
    static inline std::unique_ptr<Child> openbox_;
};

TEST_F(WindowStateWithManagerTest, GeometryAndMaximizedStateSurviveARestart) {
    Geometry normal;
    {
        Child velmora({VL_VELMORA_EXE}, environment(*x_));
        const std::string window = wait_for_window(*x_, velmora);
        ASSERT_FALSE(window.empty());
        // Refuses a state that already says 1000 wide. Otherwise the wait below could pass without
        // velmora saving the change.
        ASSERT_FALSE(fs::exists(state_file()) && kept()["width"] == 1000) << "kept before any change";
        ASSERT_EQ(std::system(("DISPLAY=" + x_->display() + " xdotool windowsize " + window + " 1000 700 windowmove " +
                               window + " 130 95")
                                  .c_str()),
                  0);
        // Kept once the window has settled: its inner size, where it is.
        ASSERT_TRUE(eventually([&] {
            const auto k = kept();
            return k.is_object() && k["width"] == 1000 && k["height"] == 700 && k["maximized"] == false;
        })) << read_file(state_file());
        // Records the geometry xdotool measures after the move. The restore is later compared with
        // this value rather than with the requested 130,95.
        ASSERT_TRUE(eventually([&] {
            auto g = geometry(*x_, window);
            if (g) normal = *g;
            return g && g->width == 1000 && g->height == 700;
        }));
        struct stat facts {};
        ASSERT_EQ(stat(state_file().c_str(), &facts), 0);
        // Only the owner may read or write the state file.
        EXPECT_EQ(facts.st_mode & 0777, 0600u);

        ASSERT_TRUE(set_maximized(*x_, window, true));
        // The maximised state must be saved while the window is open, not only at close.
        ASSERT_TRUE(eventually([&] { return kept()["maximized"] == true; })) << read_file(state_file());
        // The normal bounds stay those from before.
        EXPECT_EQ(kept()["width"], 1000);
        EXPECT_EQ(kept()["height"], 700);
        close_and_expect_clean_exit(*x_, velmora, window);
    }
    // Read after velmora has exited, so this is the state written at close.
    const nlohmann::json at_close = kept();
    EXPECT_EQ(at_close["maximized"], true);
    EXPECT_EQ(at_close["width"], 1000);

    Child velmora({VL_VELMORA_EXE}, environment(*x_));
    const std::string window = wait_for_window(*x_, velmora);
    ASSERT_FALSE(window.empty());
    // Maximised from the moment it is visible.
    EXPECT_TRUE(maximized(*x_, window));
    ASSERT_TRUE(set_maximized(*x_, window, false));
    std::optional<Geometry> restored;
    EXPECT_TRUE(eventually([&] {
        restored = geometry(*x_, window);
        return restored && *restored == normal;
    })) << "restored to " << restored.value_or(Geometry{}) << ", before the restart " << normal;
    close_and_expect_clean_exit(*x_, velmora, window);
}

TEST_F(WindowStateWithManagerTest, ADamagedOrForeignStateFileFallsBackToTheFirstSize) {
    // One case for each kind of rejection: incomplete JSON, not JSON at all, a position on no
    // monitor, and a zero width.
    const char* cases[] = {
        "{\"x\":10,\"y\":10,\"width\":1000",                                             // cut short
        "not json at all",                                                               // damaged
        "{\"x\":-9000,\"y\":-9000,\"width\":1000,\"height\":700,\"maximized\":false}",   // on no monitor
        "{\"x\":10,\"y\":10,\"width\":0,\"height\":700,\"maximized\":false}",            // no size
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        fs::create_directories(state_file().parent_path());
        // trunc overwrites the state that the previous case saved at its close.
        std::ofstream(state_file(), std::ios::binary | std::ios::trunc) << text;
        Child velmora({VL_VELMORA_EXE}, environment(*x_));
        const std::string window = wait_for_window(*x_, velmora);
        ASSERT_FALSE(window.empty());
        std::optional<Geometry> g;
        EXPECT_TRUE(eventually([&] {
            g = geometry(*x_, window);
            // 1440x900 is the first size expected when no usable state exists.
            return g && g->width == 1440 && g->height == 900;
        })) << g.value_or(Geometry{});
        EXPECT_FALSE(maximized(*x_, window));
        close_and_expect_clean_exit(*x_, velmora, window);
        // Replaced at close by a state that reads.
        const auto k = kept();
        // The close must replace the bad text with a state that reads, holding the first size.
        EXPECT_TRUE(k.is_object() && k["width"] == 1440 && k["height"] == 900) << read_file(state_file());
    }
}

// With no window manager the work area is the whole screen. 1440x900 shrinks to 1280x720 on a
// 1280x720 screen. On 1000x560 the width becomes 1000, but the height is held at the 600 minimum,
// past the bottom edge.
TEST_F(WindowStateE2ETest, TheFirstSizeShrinksToTheScreenButNotBelowTheMinimum) {
    struct Case {
        const char* screen;
        Geometry expected;  // without a window manager the position is the one asked for
    } cases[] = {
        {"1280x720x24", {0, 0, 1280, 720}},
        {"1000x560x24", {0, 0, 1000, 600}},  // not even 600 tall: top-left, at the minimum
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        // Each case runs its own Xvfb with that screen size, not the suite's shared one.
        XServer x(c.screen);
        ASSERT_TRUE(x.ok());
        std::error_code ec;
        // The home outlives each case, so the previous case's saved state is removed first. The
        // error_code form makes an absent file no error.
        fs::remove(state_file(), ec);
        Child velmora({VL_VELMORA_EXE}, environment(x));
        const std::string window = wait_for_window(x, velmora);
        ASSERT_FALSE(window.empty());
        std::optional<Geometry> g;
        EXPECT_TRUE(eventually([&] {
            g = geometry(x, window);
            return g && g->width == c.expected.width && g->height == c.expected.height;
        })) << g.value_or(Geometry{});
        // The full comparison, position included, only runs when a geometry was read.
        if (g) {
            EXPECT_EQ(*g, c.expected);
        }
        close_and_expect_clean_exit(x, velmora, window);
    }
}

}  // namespace
