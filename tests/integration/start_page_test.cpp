// The start page in the real engine, in the real main window: its two states,
// vlFail, the colour schemes and reduced motion.
#include <gtest/gtest.h>

#include <thread>

#include "probe_runner.h"

namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;
using nlohmann::json;

// One expression that reports everything a state check needs.
const std::string kPageState = R"(eval=(function () {
  var $ = function (id) { return document.getElementById(id); };
  var err = $("err"), cs = getComputedStyle(err), log = $("log");
  return {
    title: $("title").textContent, sub: $("sub").textContent,
    errText: err.textContent, errHidden: err.hidden, errElements: err.children.length,
    errWhiteSpace: cs.whiteSpace, errAlign: cs.textAlign,
    errLines: Math.round(err.getBoundingClientRect().height / parseFloat(cs.lineHeight)),
    logText: log.textContent, logHidden: log.hidden, logElements: log.children.length,
    starAnimation: getComputedStyle($("star")).animationName,
    location: location.href
  };
})())";

// Each test gets its own X server and home folder; SetUp ends the test at once if Xvfb did not
// come up, since every probe needs that display.
class StartPage : public ::testing::Test {
protected:
    XServer x;
    TempFolder home;
    void SetUp() override { ASSERT_TRUE(x.ok()) << "Xvfb did not start"; }

    // Appends kPageState as the last step and returns the value of that last eval. If the probe
    // printed no eval values, it returns a null json, so callers check is_object() before reading
    // fields. The steps are taken by value, so the caller's vector is left unchanged.
    json page_state_after(std::vector<std::string> steps) {
        steps.push_back(kPageState);
        auto values = eval_values(run_probe(x, home, steps));
        if (values.empty()) return json();
        return values.back();
    }
};

// With no steps, the state is read right after the page loads, before any vlFail. The page is
// expected to be in its starting state: no error, no log and a pulsing star.
TEST_F(StartPage, OpensInTheStartingState) {
    json s = page_state_after({});
    ASSERT_TRUE(s.is_object()) << s;
    EXPECT_EQ(s["title"], "Starting Velmora...");
    EXPECT_EQ(s["sub"], "Starting the local server. This takes a few seconds.");
    EXPECT_EQ(s["errHidden"], true);
    EXPECT_EQ(s["logHidden"], true);
    EXPECT_EQ(s["starAnimation"], "pulse");
    EXPECT_EQ(s["location"], "velmora://localhost/index.html");
}

// vlFail arriving before the page has loaded (queued by the window) and after.
TEST_F(StartPage, FailShowsTheLastMessageLiterallyWithItsLineBreaks) {
    // Both messages hold tags, a script and an onerror handler that would set document.title to
    // 'ran' if the message were parsed or run as HTML. The test reads the title afterwards to
    // catch that.
    const std::string markup = "<b>first</b> <img src=x onerror=\"document.title='ran'\">";
    const std::string last = "<script>document.title='ran'</script>\n  indented <i>second</i> line";
    // The first run sends both failures before any eval, so the window must hold them until load.
    // The second run sends eval=1 first and 200 ms passes between the two failures, so both reach
    // the loaded page.
    const std::vector<std::vector<std::string>> runs = {
        {"fail=" + markup, "fail=" + last},                     // both queued until load
        {"eval=1", "fail=" + markup, "wait=200", "fail=" + last}};  // both on the loaded page
    for (const auto& steps : runs) {
        SCOPED_TRACE(steps.front());
        std::vector<std::string> all = steps;
        all.push_back("wait=300");
        all.push_back("eval=document.title");
        all.push_back(kPageState);
        auto values = eval_values(run_probe(x, home, all));
        // eval=1 yields a value of its own. So the second run expects three values and the first
        // run two: the title and the page state.
        ASSERT_EQ(values.size(), steps.front() == "eval=1" ? 3u : 2u);
        // The second-to-last value is document.title. It still reads "Velmora" only if no mark-up
        // in either message ran.
        EXPECT_EQ(values[values.size() - 2], "Velmora") << "mark-up in the message ran";
        const json& s = values.back();
        EXPECT_EQ(s["title"], "Velmora could not start");
        EXPECT_EQ(s["sub"], "Nothing was changed on your computer.");
        // Only the later message is shown: the second fail replaces the first rather than adding
        // to it.
        EXPECT_EQ(s["errText"], last);
        EXPECT_EQ(s["errHidden"], false);
        EXPECT_EQ(s["errElements"], 0) << "the message was parsed as HTML";
        EXPECT_EQ(s["errWhiteSpace"], "pre-wrap");
        EXPECT_EQ(s["errAlign"], "left");
        // errLines is the element height divided by its line height, rounded. The single "\n" in
        // last gives 2 only if pre-wrap keeps the break and the short text does not wrap further.
        EXPECT_EQ(s["errLines"], 2) << "the line break was not kept";
        EXPECT_EQ(s["starAnimation"], "none");
        EXPECT_EQ(s["logHidden"], true) << "no server lines were given";
    }
}

// The server's last lines go below the message, as text: mark-up in them
// is shown, never run.
TEST_F(StartPage, FailShowsTheServersLinesLiterallyBelowTheMessage) {
    // Three lines: a plain one, a script element, and an image whose onerror would set the title.
    const std::string lines =
        "listening\n<script>document.title='ran'</script>\n<b>Error:</b> <img src=x onerror=\"document.title='ran'\">";
    // Only faillog is sent, so the message falls back to "The server failed." and the lines fill
    // the log below it.
    auto values = eval_values(run_probe(x, home, {"faillog=" + lines, "wait=300", "eval=document.title", kPageState}));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], "Velmora") << "mark-up in the lines ran";
    const json& s = values[1];
    EXPECT_EQ(s["title"], "Velmora could not start");
    EXPECT_EQ(s["errText"], "The server failed.");
    EXPECT_EQ(s["logHidden"], false);
    EXPECT_EQ(s["logText"], lines);
    EXPECT_EQ(s["logElements"], 0) << "the lines were parsed as HTML";
}

// A message holding bytes that are not UTF-8 (a Latin-1 folder name) is
// still shown, with U+FFFD in their place: the engine runs nothing of a
// script that is not UTF-8.
TEST_F(StartPage, FailShowsAMessageThatIsNotUtf8WithReplacementCharacters) {
    // Both \xE9 and \xFF are invalid as UTF-8 here, so each is expected to become one U+FFFD in
    // errText.
    json s = page_state_after({"eval=1", "fail=--vl-dir has no server.js: /tmp/caf\xE9\xFF!", "wait=300"});
    ASSERT_TRUE(s.is_object()) << s;
    EXPECT_EQ(s["title"], "Velmora could not start");
    EXPECT_EQ(s["errText"], "--vl-dir has no server.js: /tmp/caf\uFFFD\uFFFD!");
    EXPECT_EQ(s["errHidden"], false);
}

// The probe returns three things: whether the light scheme matches, the body background and the
// star colour.
TEST_F(StartPage, ColourSchemeFollowsTheDesktop) {
    const std::string probe = R"js(eval=[matchMedia("(prefers-color-scheme: light)").matches,
        getComputedStyle(document.body).backgroundColor, getComputedStyle(document.getElementById("star")).color])js";
    struct Case {
        const char* keyfile_value;  // nullptr: no keyfile at all
        json expected;
    };
    const Case cases[] = {
        {nullptr, json::array({false, "rgb(18, 22, 47)", "rgb(255, 214, 102)"})},
        {"'default'", json::array({false, "rgb(18, 22, 47)", "rgb(255, 214, 102)"})},
        {"'prefer-dark'", json::array({false, "rgb(18, 22, 47)", "rgb(255, 214, 102)"})},
        {"'prefer-light'", json::array({true, "rgb(244, 245, 255)", "rgb(176, 122, 0)"})},
    };
    // Each case uses a fresh home folder so that one case's keyfile cannot affect the next.
    // 'default' and 'prefer-dark' are expected to match having no keyfile at all: the dark
    // colours.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyfile_value ? c.keyfile_value : "no keyfile");
        TempFolder own_home;
        if (c.keyfile_value)
            own_home.write("config/glib-2.0/settings/keyfile",
                           std::string("[org/gnome/desktop/interface]\ncolor-scheme=") + c.keyfile_value + "\n");
        auto values = eval_values(run_probe(x, own_home, {probe}));
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0], c.expected);
    }
}

// GTK's gtk-enable-animations setting is what WebKitGTK reports as
// prefers-reduced-motion; a user sets it in gtk-3.0/settings.ini.
class ReducedMotion : public StartPage, public ::testing::WithParamInterface<bool> {};

// When the parameter is true, settings.ini turns animations off before the probe starts. The same
// check then expects matches == true and no animation.
TEST_P(ReducedMotion, StarIsStillExactlyWhenReducedMotionIsRequested) {
    const bool reduce = GetParam();
    if (reduce) home.write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=0\n");
    // "hold" keeps the probe and its window alive after the eval, so screenshots can be taken
    // until close_window below.
    Child probe({VL_PAGE_PROBE, R"js(eval=[matchMedia("(prefers-reduced-motion: reduce)").matches,
        getComputedStyle(document.getElementById("star")).animationName])js", "hold"},
                gui_environment(x, home));

    // Polls the probe's output until the first eval line appears, that is, until the page has
    // loaded.
    ASSERT_TRUE(eventually([&] { return !eval_values(json_lines(probe.output())).empty(); }))
        << "the page never loaded; output:\n" << probe.output();
    EXPECT_EQ(eval_values(json_lines(probe.output()))[0], json::array({reduce, reduce ? "none" : "pulse"}));

    std::string window;
    // Waits until the pixel at (2, 2) is 0x12162f, which is rgb(18, 22, 47), the dark body
    // background. This shows the page itself has been painted, not just the window.
    ASSERT_TRUE(eventually([&] {
        window = find_velmora_window(x, probe.pid()).value_or("");
        if (window.empty()) return false;
        auto shot = screenshot(x, window);
        return shot && shot->at(2, 2) == rgb(0x12162f);
    })) << "the page was never painted";

    // Four pictures within one pulse period (1.6 s): a pulsing star cannot
    // look the same in all of them, a still one must.
    std::vector<Screenshot> shots;
    // The four shots are taken 250 ms apart, which spans 750 ms, well inside one 1.6 s pulse.
    for (int i = 0; i < 4; ++i) {
        if (i) std::this_thread::sleep_for(250ms);
        auto shot = screenshot(x, window);
        ASSERT_TRUE(shot);
        shots.push_back(std::move(*shot));
    }
    bool all_same = true;
    // Each shot is compared with the first. A single difference means the star moved.
    for (const auto& s : shots) all_same = all_same && s == shots[0];
    EXPECT_EQ(all_same, reduce) << (reduce ? "the star moved" : "the star did not pulse");

    // Closing the window should end the held probe. It must exit within 15 s.
    ASSERT_TRUE(close_window(x, window));
    EXPECT_TRUE(probe.wait(15s).has_value());
}

// Names the two instances after the parameter instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Both, ReducedMotion, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Requested" : "NotRequested"; });

}  // namespace
