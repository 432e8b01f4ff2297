// The portable application core driven by a fake backend that records every
// hook call: the order run_app keeps, scripts waiting for the first page
// load, the run-once clean-up table, the window registry and restarts. No
// toolkit is involved, so this runs wherever the core is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/app_backend.h"

namespace velmora::platform {

// The fake backend's window: the label it was created under and the event sink the core passed in,
// kept alive while the window sits in the world's map.
struct NativeWindow {
    std::string label;
    std::shared_ptr<AppEvents> events;
};

namespace {

// A backend without a screen: the "loop" runs queued work until quit_loop,
// and every hook call is written to a shared log.
class FakeBackend final : public AppBackend {
public:
    // State shared by the fixture and the backend through a shared_ptr, so the test can read the
    // log and fire events while the core owns the backend.
    struct World {
        // Set by the backend factory to the core's event sink; tests call it to simulate loads,
        // closes and system requests.
        AppEvents* events = nullptr;
        std::vector<std::string> log;
        std::deque<std::function<void()>> queue;  // UI work not yet run
        // unique_ptr keeps each NativeWindow at a fixed address, so the pointer handed to the core
        // stays valid until the entry is erased.
        std::map<std::string, std::unique_ptr<NativeWindow>> windows;
        bool fail_toolkit = false;
        bool in_loop = false;
        // The action of the notice shown last, as its button would run it.
        std::function<void()> notice_button;
        // Every action of the last notice in button order, replaced on each notice.
        std::vector<std::function<void()>> notice_buttons;
        // Run inside the loop once the queue is empty (the user's actions).
        std::deque<std::function<void()>> user_actions;
    };

    explicit FakeBackend(std::shared_ptr<World> world) : world_(std::move(world)) {}

    // Logs before failing, so a failed attempt still shows in the log.
    Result<void> start_toolkit() override {
        log("start_toolkit");
        if (world_->fail_toolkit) return fail("no display");
        return {};
    }
    // operator[] would replace a window of the same label; the registry test logs one "create
    // main" for two calls, so the core turns the duplicate away before this runs.
    Result<NativeWindow*> create_window(const WindowSpec& spec, std::shared_ptr<AppEvents> events) override {
        log("create " + spec.label);
        auto& w = world_->windows[spec.label];
        w = std::make_unique<NativeWindow>(NativeWindow{spec.label, std::move(events)});
        return w.get();
    }
    void load(NativeWindow& w, const std::string& url) override { log("load " + w.label + " " + url); }
    void run_script(NativeWindow& w, const std::string& script) override { log("script " + w.label + " " + script); }
    // Each action's label is logged in brackets after the text, as in "notice main The server
    // stopped [Start again]"; a notice without actions logs none.
    void show_notice(NativeWindow& w, const std::string& text, std::vector<NoticeAction> actions) override {
        std::string buttons;
        world_->notice_buttons.clear();
        for (const auto& action : actions) {
            buttons += " [" + action.label + "]";
            world_->notice_buttons.push_back(action.run);
        }
        log("notice " + w.label + " " + text + buttons);
        // Null when the notice has no action, so a test can tell there is no button to press.
        world_->notice_button = actions.empty() ? nullptr : actions.front().run;
    }
    // Completes at once with success, so the callback runs inside the call.
    void set_cookie(NativeWindow& w, const SessionCookie& c, std::function<void(Result<void>)> done) override {
        log("set cookie " + w.label + " " + c.host + " " + c.name);
        done({});
    }
    void delete_cookie(NativeWindow& w, const SessionCookie& c, std::function<void(Result<void>)> done) override {
        log("delete cookie " + w.label + " " + c.host + " " + c.name);
        done({});
    }
    void show(NativeWindow& w) override { log("show " + w.label); }
    void unminimize(NativeWindow& w) override { log("unminimize " + w.label); }
    void focus(NativeWindow& w) override { log("focus " + w.label); }
    void hide(NativeWindow& w) override { log("hide " + w.label); }
    // Answers at once, which is why "main may go" directly follows "ask main" in the log.
    void ask_page_to_leave(NativeWindow& w, std::function<void()> then) override {
        log("ask " + w.label);
        then();
    }

    // Queued work always runs before the next user action, so each action's effects settle before
    // the next begins; with both empty while still in the loop a real loop would block, so the
    // test fails and the loop stops.
    void run_loop() override {
        log("loop begins");
        world_->in_loop = true;
        while (world_->in_loop) {
            if (!world_->queue.empty()) {
                run_one();
            } else if (!world_->user_actions.empty()) {
                auto action = std::move(world_->user_actions.front());
                world_->user_actions.pop_front();
                action();
            } else {
                ADD_FAILURE() << "the loop would wait forever";
                break;
            }
        }
        log("loop ends");
    }
    // Only clears the flag: the work item that called it finishes first, and the loop returns once
    // control comes back to it.
    void quit_loop() override {
        log("quit_loop");
        EXPECT_TRUE(world_->in_loop) << "quit_loop outside the loop";
        world_->in_loop = false;
    }
    // Runs queued work outside the loop, including work those items add.
    void drain_pending() override {
        log("drain");
        while (!world_->queue.empty()) run_one();
    }
    void post_to_ui(std::function<void()> fn) override { world_->queue.push_back(std::move(fn)); }
    // before_pending_events puts the work ahead of everything already queued.
    void defer(Defer when, std::function<void()> fn) override {
        if (when == Defer::before_pending_events) world_->queue.push_front(std::move(fn));
        else world_->queue.push_back(std::move(fn));
    }
    // Returns instead of replacing the process, so run_app goes on as after a failed exec.
    void exec_again() override { log("exec_again"); }

private:
    void log(std::string line) { world_->log.push_back(std::move(line)); }
    // The item is moved out and popped before it runs, so work it queues cannot clash with the
    // slot it came from.
    void run_one() {
        auto fn = std::move(world_->queue.front());
        world_->queue.pop_front();
        fn();
    }
    std::shared_ptr<World> world_;
};

// One fake world and one core per test; world is declared first because make() reads it during
// app's initialisation.
struct Fixture {
    std::shared_ptr<FakeBackend::World> world = std::make_shared<FakeBackend::World>();
    AppHandle app = make();

    // Native windows and queued work hold the core, which holds the backend
    // and so the world: let go of them as a process end would.
    ~Fixture() {
        world->windows.clear();
        world->queue.clear();
        world->user_actions.clear();
    }

    AppHandle make() {
        // The factory receives the core's event sink and stores its address in the world before
        // handing over the backend.
        auto built = build_app_with([w = world](AppEvents& events) {
            w->events = &events;
            return std::make_unique<FakeBackend>(w);
        });
        EXPECT_TRUE(built.ok());
        return *built;
    }
    std::vector<std::string>& log() { return world->log; }
    void note(const std::string& line) { world->log.push_back(line); }
    // User actions run only when the queue is empty, one at a time, in the order given.
    void user(std::function<void()> action) { world->user_actions.push_back(std::move(action)); }
    // The start URL carries the label, so each "load" line names its window.
    WindowSpec spec(const std::string& label) {
        WindowSpec s;
        s.label = label;
        s.start_url = "start:" + label;
        return s;
    }
    void loaded(const std::string& label) { world->events->page_loaded(label); }
    // The core hears of the close first, then the native window goes, as when a toolkit destroys a
    // window.
    void closed(const std::string& label) {
        world->events->window_destroyed(label);
        world->windows.erase(label);
    }
};

using Lines = std::vector<std::string>;

// Closing the only window ends the loop; on_ready runs inside the loop, load and show follow
// create, and after the loop come the exit callback, the exit resources in the order added, then
// one drain.
TEST(AppCore, RunsReadyThenLoopThenExitCallbackCleanUpAndDrainInThatOrder) {
    Fixture f;
    f.app.add_exit_resource([&] { f.note("release lock"); });
    f.app.add_exit_resource([&] { f.note("release hand-off socket"); });
    f.user([&] { f.closed("main"); });
    RunCallbacks callbacks;
    callbacks.on_ready = [&](const AppHandle& app) -> Result<void> {
        f.note("ready");
        return create_window(app, f.spec("main"));
    };
    callbacks.on_exit = [&](const AppHandle&) { f.note("exit callback"); };

    EXPECT_EQ(run_app(f.app, callbacks), 0);
    EXPECT_EQ(f.log(), (Lines{"loop begins", "ready", "create main", "load main start:main", "show main",
                              "quit_loop", "loop ends", "exit callback", "release lock", "release hand-off socket",
                              "drain"}));
    // The close removed the label from the registry.
    EXPECT_FALSE(f.app.has_window("main"));
}

// A failing on_ready quits the loop and returns 1 with the message on stderr; the exit callback,
// exit resources and drain are all left out.
TEST(AppCore, AFailingReadyHookEndsWithStatusOneAndSkipsExitHandling) {
    Fixture f;
    f.app.add_exit_resource([&] { f.note("release"); });
    RunCallbacks callbacks;
    callbacks.on_ready = [](const AppHandle&) -> Result<void> { return fail("no window"); };
    callbacks.on_exit = [&](const AppHandle&) { f.note("exit callback"); };

    testing::internal::CaptureStderr();
    EXPECT_EQ(run_app(f.app, callbacks), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: no window\n");
    EXPECT_EQ(f.log(), (Lines{"loop begins", "quit_loop", "loop ends"}));
}

TEST(AppCore, ScriptsBeforeTheFirstLoadWaitForItInOrderThenRunAtOnce) {
    Fixture f;
    ASSERT_TRUE(start_toolkit(f.app).ok());
    f.user([&] {
        f.app.eval_script("main", "one");
        f.app.eval_script("main", "two");
        // A script for a label with no window is dropped without reaching the backend.
        f.app.eval_script("nobody", "lost");
    });
    f.user([&] {
        f.note("page loads");
        f.loaded("main");
    });
    f.user([&] { f.app.eval_script("main", "three"); });
    f.user([&] { f.loaded("main"); });  // a later load runs nothing again
    f.user([&] { f.closed("main"); });
    RunCallbacks callbacks;
    callbacks.on_ready = [&](const AppHandle& app) { return create_window(app, f.spec("main")); };

    EXPECT_EQ(run_app(f.app, callbacks), 0);
    // "one" and "two" run only once the page has loaded, in the order sent, and "three", sent
    // after the load, runs at once.
    EXPECT_EQ(f.log(), (Lines{"start_toolkit", "loop begins", "create main", "load main start:main", "show main",
                              "page loads", "script main one", "script main two", "script main three", "quit_loop",
                              "loop ends", "drain"}));
}

TEST(AppCore, NoticesLeaveThePageAloneAndTheirActionRunsOnce) {
    Fixture f;
    ASSERT_TRUE(start_toolkit(f.app).ok());
    int started_again = 0;
    f.user([&] { f.loaded("main"); });
    f.user([&] {
        f.app.show_notice("main", "The server stopped", NoticeAction{"Start again", [&] { ++started_again; }});
        // A notice for an unknown label is dropped.
        f.app.show_notice("nobody", "lost");
    });
    f.user([&] {
        // A quick double press, and a press from a stale copy of the button.
        auto press = f.world->notice_button;
        ASSERT_TRUE(press);
        press();
        press();
        f.world->notice_button();
        f.note("pressed " + std::to_string(started_again));
    });
    // A notice without actions logs no buttons.
    f.user([&] { f.app.show_notice("main", "saved"); });
    f.user([&] { f.closed("main"); });
    RunCallbacks callbacks;
    callbacks.on_ready = [&](const AppHandle& app) { return create_window(app, f.spec("main")); };

    EXPECT_EQ(run_app(f.app, callbacks), 0);
    EXPECT_EQ(started_again, 1);
    // No load and no script: the page in the window is untouched.
    EXPECT_EQ(f.log(), (Lines{"start_toolkit", "loop begins", "create main", "load main start:main", "show main",
                              "notice main The server stopped [Start again]", "pressed 1", "notice main saved",
                              "quit_loop", "loop ends", "drain"}));
}

// The actions of one notice share a single run: "Show logs" pressed first runs, and later presses
// of either button do nothing.
TEST(AppCore, OfANoticeWithSeveralActionsOnlyTheFirstPressedRuns) {
    Fixture f;
    ASSERT_TRUE(start_toolkit(f.app).ok());
    std::vector<std::string> ran;
    f.user([&] { f.loaded("main"); });
    f.user([&] {
        f.app.show_notice("main", "The server stopped",
                          std::vector<NoticeAction>{NoticeAction{"Start again", [&] { ran.push_back("start"); }},
                                                    NoticeAction{"Show logs", [&] { ran.push_back("logs"); }}});
    });
    f.user([&] {
        auto buttons = f.world->notice_buttons;
        ASSERT_EQ(buttons.size(), 2u);
        buttons[1]();
        buttons[0]();
        buttons[1]();
    });
    f.user([&] { f.closed("main"); });
    RunCallbacks callbacks;
    callbacks.on_ready = [&](const AppHandle& app) { return create_window(app, f.spec("main")); };

    EXPECT_EQ(run_app(f.app, callbacks), 0);
    EXPECT_EQ(ran, std::vector<std::string>{"logs"});
    EXPECT_EQ(f.log(), (Lines{"start_toolkit", "loop begins", "create main", "load main start:main", "show main",
                              "notice main The server stopped [Start again] [Show logs]", "quit_loop", "loop ends",
                              "drain"}));
}

TEST(AppCore, ANavigationHoldsLaterScriptsUntilItsPageHasLoaded) {
    Fixture f;
    ASSERT_TRUE(start_toolkit(f.app).ok());
    f.user([&] { f.loaded("main"); });
    f.user([&] {
        // navigate logs a new load, and the script sent right after waits for the next page_loaded
        // instead of running against the old page.
        f.app.navigate("main", "start:again");
        f.app.eval_script("main", "for the new page");
    });
    f.user([&] {
        f.note("new page loads");
        f.loaded("main");
    });
    f.user([&] { f.closed("main"); });
    RunCallbacks callbacks;
    callbacks.on_ready = [&](const AppHandle& app) { return create_window(app, f.spec("main")); };

    EXPECT_EQ(run_app(f.app, callbacks), 0);
    EXPECT_EQ(f.log(), (Lines{"start_toolkit", "loop begins", "create main", "load main start:main", "show main",
                              "load main start:again", "new page loads", "script main for the new page", "quit_loop",
                              "loop ends", "drain"}));
}

TEST(AppCore, WindowRegistryByLabelRefusesDuplicatesAndUnknownLabels) {
    Fixture f;
    ASSERT_TRUE(create_window(f.app, f.spec("main")).ok());
    auto again = create_window(f.app, f.spec("main"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.message(), "a window labelled \"main\" already exists");
    EXPECT_TRUE(f.app.has_window("main"));
    EXPECT_FALSE(f.app.has_window("other"));

    EXPECT_TRUE(f.app.unminimize("main").ok());
    EXPECT_TRUE(f.app.show("main").ok());
    EXPECT_TRUE(f.app.set_focus("main").ok());
    using WindowOp = Result<void> (AppHandle::*)(std::string_view) const;
    for (WindowOp op : {&AppHandle::unminimize, &AppHandle::show, &AppHandle::set_focus}) {
        auto missing = (f.app.*op)("other");
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.message(), "no window \"other\"");
    }
    // The failed calls on "other" never reach the backend, and the duplicate was refused before a
    // second "create main".
    EXPECT_EQ(f.log(), (Lines{"create main", "unminimize main", "show main", "focus main"}));

    f.closed("main");
    EXPECT_FALSE(f.app.has_window("main"));
    EXPECT_TRUE(create_window(f.app, f.spec("main")).ok()) << "a closed window's label is free again";
}

TEST(AppCore, AskingThePageGoesToTheWindowsBackendOrAnswersAtOnceWithoutIt) {
    Fixture f;
    f.user([&] {
        // With a window the question goes to the backend; without one the callback runs at once
        // and no "ask gone" line appears.
        f.app.ask_page_to_leave("main", [&] { f.note("main may go"); });
        f.app.ask_page_to_leave("gone", [&] { f.note("gone may go"); });
    });
    f.user([&] { f.closed("main"); });
    RunCallbacks callbacks;
    callbacks.on_ready = [&](const AppHandle& app) { return create_window(app, f.spec("main")); };
    EXPECT_EQ(run_app(f.app, callbacks), 0);
    const Lines& log = f.log();
    // Index of the first matching line, or log.size() when absent.
    const auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    ASSERT_LT(at("ask main"), static_cast<long>(log.size()));
    EXPECT_EQ(at("main may go"), at("ask main") + 1);
    EXPECT_LT(at("gone may go"), static_cast<long>(log.size()));
    EXPECT_EQ(std::count(log.begin(), log.end(), "ask gone"), 0);
}

TEST(AppCore, TheLoopEndsOnlyWithTheLastWindow) {
    Fixture f;
    f.user([&] { f.closed("a"); });
    f.user([&] {
        f.note("one left");
        f.closed("b");
    });
    RunCallbacks callbacks;
    callbacks.on_ready = [&](const AppHandle& app) -> Result<void> {
        // Both windows are created before either is loaded or shown: load and show are queued work
        // that runs after on_ready returns.
        if (auto a = create_window(app, f.spec("a")); !a) return a;
        return create_window(app, f.spec("b"));
    };
    EXPECT_EQ(run_app(f.app, callbacks), 0);
    // "one left" comes before quit_loop, so closing "a" did not end the loop.
    EXPECT_EQ(f.log(), (Lines{"loop begins", "create a", "create b", "load a start:a", "show a", "load b start:b",
                              "show b", "one left", "quit_loop", "loop ends", "drain"}));
}

TEST(AppCore, CleanUpRunsOnceInOrderAndHidesTheWindows) {
    Fixture f;
    ASSERT_TRUE(create_window(f.app, f.spec("main")).ok());
    f.app.add_exit_resource([&] { f.note("first"); });
    f.app.add_exit_resource([&] { f.note("second"); });
    // The second call adds nothing: the resources run once, in the order added, inside the first
    // call, while the window's hide is queued behind its earlier load and show.
    f.app.run_pre_exit_cleanup();
    f.app.run_pre_exit_cleanup();
    // Runs the queued work by hand, as no loop is running here.
    while (!f.world->queue.empty()) {
        auto fn = std::move(f.world->queue.front());
        f.world->queue.pop_front();
        fn();
    }
    EXPECT_EQ(f.log(), (Lines{"create main", "first", "second", "load main start:main", "show main", "hide main"}));
}

TEST(AppCore, ExitRequestsEndTheLoopAndARestartExecsAfterTheExitHandling) {
    struct Case {
        const char* name;
        bool restart;
        bool before_loop;
        int status;
        Lines log;
    };
    // Either restart returns 1, as the fake exec returns; "hide main" appears once before the exit
    // callback and once more after the drain.
    const Case cases[] = {
        {"exit from the loop", false, false, 0,
         {"loop begins", "create main", "load main start:main", "show main", "quit_loop", "loop ends", "hide main",
          "exit callback", "drain", "hide main"}},
        {"restart from the loop", true, false, 1,
         {"loop begins", "create main", "load main start:main", "show main", "quit_loop", "loop ends", "hide main",
          "exit callback", "drain", "hide main", "exec_again"}},
        // Asked before the loop: it never starts, the exit handling still runs.
        {"restart before the loop", true, true, 1, {"exit callback", "drain", "exec_again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Asked before run_app, with no on_ready and no window: the loop never starts and nothing
        // is hidden.
        if (c.before_loop) f.app.request_exit(c.restart);
        else f.user([&] { f.app.request_exit(c.restart); });
        RunCallbacks callbacks;
        if (!c.before_loop) {
            callbacks.on_ready = [&](const AppHandle& app) { return create_window(app, f.spec("main")); };
        }
        // The windows are hidden before the exit callback (which gives the
        // server its time), and hand-offs are no longer acted on.
        callbacks.on_exit = [&](const AppHandle& app) {
            // closing() is true by the time on_exit runs, and false before run_app, as checked
            // below.
            EXPECT_TRUE(app.closing());
            f.note("exit callback");
        };
        EXPECT_FALSE(f.app.closing());
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_app(f.app, callbacks), c.status);
        // The fake exec returns, as a failed exec would.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.restart ? "velmora: restart failed\n" : "");
        EXPECT_EQ(f.log(), c.log);
    }
}

TEST(AppCore, SystemEndRequestEndsTheLoopLikeClosingTheWindow) {
    Fixture f;
    // With no on_ready and no window, a system end request alone ends the loop and runs the exit
    // handling.
    f.user([&] { f.world->events->end_requested(); });
    RunCallbacks callbacks;
    callbacks.on_exit = [&](const AppHandle&) { f.note("exit callback"); };
    EXPECT_EQ(run_app(f.app, callbacks), 0);
    EXPECT_EQ(f.log(), (Lines{"loop begins", "quit_loop", "loop ends", "exit callback", "drain"}));
}

TEST(AppCore, TheSessionEndRunsTheExitHandlingInsideTheCallAndOnlyOnce) {
    Fixture f;
    f.user([&] {
        // quit_loop, the exit callback and the drain all happen inside session_ending; "loop ends"
        // only after the call returns, and the exit callback runs once.
        f.world->events->session_ending();
        // The system may end the process right after the call returns.
        f.note("session_ending returned");
    });
    RunCallbacks callbacks;
    callbacks.on_exit = [&](const AppHandle&) { f.note("exit callback"); };
    EXPECT_EQ(run_app(f.app, callbacks), 0);
    EXPECT_EQ(f.log(), (Lines{"loop begins", "quit_loop", "exit callback", "drain", "session_ending returned",
                              "loop ends"}));
}

TEST(AppCore, TheToolkitStartsOnceAndItsFailureIsReturned) {
    Fixture f;
    EXPECT_TRUE(start_toolkit(f.app).ok());
    // The second call succeeds without reaching the backend again.
    EXPECT_TRUE(start_toolkit(f.app).ok());
    EXPECT_EQ(f.log(), (Lines{"start_toolkit"}));

    Fixture g;
    g.world->fail_toolkit = true;
    auto failed = start_toolkit(g.app);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "no display");
    // The second call on the failed core also fails.
    EXPECT_FALSE(start_toolkit(g.app).ok()) << "a failed start is not remembered as a start";
}

}  // namespace
}  // namespace velmora::platform
