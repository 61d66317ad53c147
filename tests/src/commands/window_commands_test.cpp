/*
 * Runs the window commands by name on a headless shell and checks which window requests and events
 * they leave in its records, and in what order. The fixture's make builds and starts an app with
 * empty records; a test then invokes commands, often clearing the records again just before the
 * step it checks. The commands share process-wide state, namely the pin, keep-open, drag and
 * recording flags, the gated start flag and the flyout content, so the fixture resets it around
 * each test. A refuse callback makes chosen requests fail with a given text. The placement
 * arithmetic of the flyout is tested by itself, without an app.
 */
#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/screen_capture.h"
#include "support/capture_fakes.h"
#include "support/eventually.h"
#include "support/headless_app.h"
#include "window_flags.h"

namespace pelu::commands {
namespace {

using window::FLYOUT_CONTENT;
using Refuse = std::function<std::optional<std::string>(const std::string&, const std::string&)>;

// The flags are globals that outlive an app. Resetting both before and after a test keeps values
// from leaking in from earlier tests or out to later ones.
struct WindowCommands : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    STICKY = false;
    KEEP_OPEN = false;
    DRAGGING = false;
    SHORTCUT_RECORDING = false;
    // Publishing also opens the gate that show_main_window waits on; without it, that command
    // would block after a test that closed the gate.
    publish_show_main_on_start(true);
    std::lock_guard lock(FLYOUT_CONTENT.mutex);
    FLYOUT_CONTENT.content.reset();
  }
  // An empty monitor list keeps the default of the shell options. Calling make again within a test
  // replaces the app, but leaves the global flags as they are.
  void make(Refuse refuse = {}, std::vector<shell::Monitor> monitors = {}) {
    shell::headless::Options options;
    options.refuse = std::move(refuse);
    if (!monitors.empty()) options.monitors = std::move(monitors);
    app = std::make_unique<testing::HeadlessApp>(shell::SetupHandler{}, options);
    ASSERT_TRUE(app->start().ok());
    // Draining comes before clearing, so that work still queued from the start cannot add records
    // once the test has begun.
    app->shell->drain();
    app->shell->clear_records();
  }
  // The label names the window that makes the call. It matters for commands that act on their
  // caller, such as close_window and hide_window.
  shell::headless::Answer invoke(const std::string& command, Json args = Json::object(),
                                 const std::string& label = "main") {
    return app->invoke(command, std::move(args), label);
  }
  // "kind label" of every window request, in order.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : app->shell->records()) {
      // rfind with position 0 is a prefix test. The with_webview requests are left out, so the
      // expected lists hold only the other window requests.
      if (r.kind.rfind("window.", 0) == 0 && r.kind != "window.with_webview") out.push_back(r.kind + " " + r.label);
    }
    return out;
  }
  // An entry is the record's label followed by the event name, for example "* snipe-start".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& r : app->shell->records_of("event")) out.push_back(r.label + " " + r.detail["event"].get<std::string>());
    return out;
  }
  // The window must exist: the pointer is used without a check, so asking about an unknown label
  // would crash rather than return false.
  bool visible(const std::string& label) { return app->app().get_window(label)->is_visible().value(); }
  std::unique_ptr<testing::HeadlessApp> app;
};

TEST_F(WindowCommands, OpeningsShowFocusAndAnnounce) {
  make();
  EXPECT_TRUE(invoke("start_snipe").ok);
  EXPECT_TRUE(invoke("open_history").ok);
  EXPECT_TRUE(invoke("open_settings").ok);
  // No hide of main appears because the panel starts hidden. Only the sniper announces itself;
  // history and settings open without an event.
  EXPECT_EQ(requests(), (std::vector<std::string>{"window.create sniper", "window.show sniper",
                                                  "window.set_focus sniper", "window.create history",
                                                  "window.show history", "window.set_focus history",
                                                  "window.create settings", "window.show settings",
                                                  "window.set_focus settings"}));
  EXPECT_EQ(events(), std::vector<std::string>{"* snipe-start"});

  // The capture choice hides the panel first; a reopening reuses the window.
  // One overlay at a time: each puts away the other one, still up, first.
  ASSERT_TRUE(app->app().get_window("main")->show().ok());
  app->shell->clear_records();
  EXPECT_TRUE(invoke("start_screen_capture_choice").ok);
  EXPECT_TRUE(invoke("start_snipe").ok);
  // The new overlay is created before anything is hidden. The sniper is still up from the first
  // part, so it is hidden together with the panel; the second command then hides only
  // screen-translate, since main is already away.
  EXPECT_EQ(requests(), (std::vector<std::string>{"window.create screen-translate", "window.hide sniper",
                                                  "window.hide main", "window.show screen-translate",
                                                  "window.set_focus screen-translate", "window.hide screen-translate",
                                                  "window.show sniper", "window.set_focus sniper"}));
  EXPECT_FALSE(visible("screen-translate"));
  EXPECT_EQ(events(), (std::vector<std::string>{"* screen-capture-choice-start", "* snipe-start"}));
}

// The panel goes before the sniper, with a compositing manager or without
// one (where the sniper pictures the screen before it maps), unless it stays
// open.
TEST_F(WindowCommands, SniperHidesThePanelFirstUnlessItStaysOpen) {
  struct Case {
    bool compositing;
    bool sticky;
    bool keep_open;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> plain = {"window.show sniper", "window.set_focus sniper"};
  const std::vector<std::string> panel_first = {"window.hide main", "window.show sniper", "window.set_focus sniper"};
  // The first two rounds differ only in compositing and expect the same list. The other two set
  // sticky and keep_open one at a time, so each is shown to be enough to keep the panel.
  for (const Case& c : {Case{false, false, false, panel_first}, Case{true, false, false, panel_first},
                        Case{false, true, false, plain}, Case{false, false, true, plain}}) {
    SCOPED_TRACE(::testing::Message() << "compositing " << c.compositing << " sticky " << c.sticky << " keep open "
                                      << c.keep_open);
    make();
    auto layer = std::make_shared<pelu::testing::FakeScreenCapture>();
    layer->compositing = c.compositing;
    app->app().manage<platform::ScreenCapture>(layer);
    STICKY = c.sticky;
    KEEP_OPEN = c.keep_open;
    // This first call takes the window.create out of the way, so the lists compared below hold
    // only the hide, show and focus requests.
    ASSERT_TRUE(invoke("start_snipe").ok);  // makes the sniper
    ASSERT_TRUE(app->app().get_window("main")->show().ok());
    app->shell->clear_records();
    EXPECT_TRUE(invoke("start_snipe").ok);
    EXPECT_EQ(requests(), c.expected);
    // A panel already hidden is left alone.
    ASSERT_TRUE(app->app().get_window("main")->hide().ok());
    app->shell->clear_records();
    EXPECT_TRUE(invoke("start_snipe").ok);
    EXPECT_EQ(requests(), plain);
    reset();
  }
}

// The overlays are made once the panel's page has drawn and kept between
// uses: closing one hides it and brings the shortcuts back, and each opening
// announces its fresh start before the window is asked to show.
TEST_F(WindowCommands, OverlaysAreReadiedAheadKeptAndAnnouncedBeforeTheirShow) {
  make();
  ASSERT_TRUE(invoke("show_main_window").ok);
  // The panel's own show and focus come before the two creations, so readying the overlays does
  // not come ahead of the panel. They are created but not shown.
  EXPECT_EQ(requests(), (std::vector<std::string>{"window.show main", "window.set_focus main", "window.create sniper",
                                                  "window.create screen-translate"}));
  EXPECT_FALSE(visible("sniper"));
  EXPECT_FALSE(visible("screen-translate"));
  for (const char* label : {"sniper", "screen-translate"}) {
    SCOPED_TRACE(label);
    app->shell->clear_records();
    const std::string command = std::string(label) == "sniper" ? "start_snipe" : "start_screen_capture_choice";
    const std::string event = std::string(label) == "sniper" ? "snipe-start" : "screen-capture-choice-start";
    ASSERT_TRUE(invoke(command).ok);
    // Events and shows are gathered into one list because requests() and events() filter the
    // records separately and so cannot tell which of the two came first.
    std::vector<std::string> order;
    for (const auto& r : app->shell->records()) {
      if (r.kind == "event") order.push_back("event " + r.detail["event"].get<std::string>());
      if (r.kind == "window.show") order.push_back("show " + r.label);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"event " + event, std::string("show ") + label}));
    const auto window = app->app().get_window(label);
    app->shell->clear_records();
    ASSERT_TRUE(invoke("close_window", Json::object(), label).ok);
    app->shell->drain();
    // Finding the same window again proves it was reused; a new window under the same label would
    // not be enough. Contrast settings, which close_window really destroys.
    EXPECT_EQ(app->app().get_window(label), window) << "kept, not destroyed";
    EXPECT_FALSE(visible(label));
    EXPECT_TRUE(app->shell->records_of("window.destroy").empty());
    // The three registrations may arrive after the drain has returned, so the check polls for them
    // instead of reading the records once.
    EXPECT_TRUE(pelu::testing::eventually([&] { return app->shell->records_of("shortcut.register").size() == 3u; }))
        << "the shortcuts are back";
  }
}

TEST_F(WindowCommands, ChooseSnipeCaptureHidesTheCaller) {
  make();
  ASSERT_TRUE(invoke("start_screen_capture_choice").ok);
  app->shell->clear_records();
  EXPECT_TRUE(invoke("choose_snipe_capture", Json::object(), "screen-translate").ok);
  // The caller is hidden before the sniper is created. It is hidden just once: when the sniper
  // opens, the other overlay is no longer up and needs no second request.
  EXPECT_EQ(requests(), (std::vector<std::string>{"window.hide screen-translate", "window.create sniper",
                                                  "window.show sniper", "window.set_focus sniper"}));
  EXPECT_NE(app->app().get_window("screen-translate"), nullptr) << "hidden, not destroyed";
}

TEST_F(WindowCommands, UpdaterHidesTheOthersEvenWhenItCannotOpen) {
  // Returning a text refuses the request with that text, and returning nullopt lets it through.
  // Here just the creation of the updater fails.
  make([](const std::string& kind, const std::string& label) -> std::optional<std::string> {
    if (kind == "window.create" && label == "updater") return "refused";
    return std::nullopt;
  });
  ASSERT_TRUE(invoke("open_settings").ok);
  app->shell->clear_records();
  ::testing::internal::CaptureStderr();
  auto answer = invoke("open_updater");
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "create window 'updater': refused");
  // The hides follow although the creation was refused. Main gets a request even though it is
  // already hidden, so this command does not look at visibility first as the overlays do.
  EXPECT_EQ(requests(), (std::vector<std::string>{"window.create updater", "window.hide main", "window.hide settings"}));
  // The failure event is the only one: no update check is triggered when there is no window to
  // show it.
  EXPECT_EQ(events(), std::vector<std::string>{"* window-open-failed"});
}

TEST_F(WindowCommands, UpdaterOpensAndAsksForACheck) {
  make();
  EXPECT_TRUE(invoke("open_updater").ok);
  EXPECT_EQ(requests(), (std::vector<std::string>{"window.create updater", "window.hide main", "window.show updater",
                                                  "window.set_focus updater"}));
  EXPECT_EQ(events(), std::vector<std::string>{"* trigger-update-check"});
}

// At start the panel's page asks to be shown while its update check may
// already have opened the updater: in either order, and at the same time,
// the updater ends up shown and the panel hidden.
TEST_F(WindowCommands, TheUpdaterStaysAboveThePanelsShowAtLoad) {
  publish_show_main_on_start(true);
  for (const char* order : {"updater first", "panel first", "together"}) {
    // The two fixed orders give the same sequence each time, so one round is enough. The
    // simultaneous case depends on how the threads interleave and is repeated 20 times to meet
    // more than one interleaving.
    for (int round = 0; round < (std::string(order) == "together" ? 20 : 1); ++round) {
      SCOPED_TRACE(order);
      make();
      if (std::string(order) == "updater first") {
        ASSERT_TRUE(invoke("open_updater").ok);
        ASSERT_TRUE(invoke("show_main_window").ok);
      } else if (std::string(order) == "panel first") {
        ASSERT_TRUE(invoke("show_main_window").ok);
        ASSERT_TRUE(invoke("open_updater").ok);
      } else {
        // Both commands are started before either is waited for, so they can overlap. The 30
        // second limits turn a deadlock between them into a failed assertion.
        auto updater = app->shell->invoke("main", "open_updater");
        auto panel = app->shell->invoke("main", "show_main_window");
        ASSERT_EQ(updater.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_EQ(panel.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_TRUE(updater.get().ok);
        ASSERT_TRUE(panel.get().ok);
      }
      EXPECT_TRUE(visible("updater"));
      EXPECT_FALSE(visible("main"));
      // The updater was the last to take the focus.
      EXPECT_EQ(app->shell->records_of("window.set_focus").back().label, "updater");
    }
  }
}

TEST_F(WindowCommands, FailedOverlayLeavesThePanelAndStartsNothing) {
  make([](const std::string& kind, const std::string& label) -> std::optional<std::string> {
    if (kind == "window.create" && label == "screen-translate") return "refused";
    return std::nullopt;
  });
  ::testing::internal::CaptureStderr();
  auto answer = invoke("start_screen_capture_choice");
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.ok);
  // The command ends at the failed creation: no show or focus follows, and the start event of the
  // capture choice is not sent.
  EXPECT_EQ(requests(), std::vector<std::string>{"window.create screen-translate"});
  EXPECT_EQ(events(), std::vector<std::string>{"* window-open-failed"});
}

TEST_F(WindowCommands, FailedRequestsDoNotFailAnOpening) {
  make([](const std::string& kind, const std::string&) -> std::optional<std::string> {
    if (kind == "window.show" || kind == "window.set_focus") return "event loop stopped";
    return std::nullopt;
  });
  // The window is created, but both its show and its focus are refused. The command still
  // succeeds, and its event has gone out.
  EXPECT_TRUE(invoke("start_snipe").ok);
  EXPECT_EQ(events(), std::vector<std::string>{"* snipe-start"});
  auto shown = invoke("show_main_window");
  EXPECT_TRUE(shown.ok);
  // One focus request comes from start_snipe and one from show_main_window.
  EXPECT_EQ(app->shell->records_of("window.set_focus").size(), 2u) << "focus is asked even after a failed show";
}

TEST_F(WindowCommands, StickyDragAndRecordingFlags) {
  make();
  EXPECT_EQ(invoke("toggle_sticky").value, true);
  EXPECT_EQ(invoke("get_sticky_state").value, true);
  EXPECT_EQ(invoke("toggle_sticky").value, false);
  EXPECT_EQ(invoke("get_sticky_state").value, false);

  EXPECT_TRUE(invoke("begin_shortcut_recording").ok);
  // Recording is a flag and not a counter: after two begins, a single end clears it.
  EXPECT_TRUE(invoke("begin_shortcut_recording").ok);
  EXPECT_TRUE(SHORTCUT_RECORDING.load());
  EXPECT_TRUE(invoke("end_shortcut_recording").ok);
  EXPECT_FALSE(SHORTCUT_RECORDING.load());

  EXPECT_TRUE(invoke("start_drag", Json::object(), "main").ok);
  // The drag flag stays set after start_drag has returned; in this test it is hide_window that
  // clears it.
  EXPECT_TRUE(DRAGGING.load());
  // hide_window from any window clears the pin and the drag.
  ASSERT_EQ(invoke("toggle_sticky").value, true);
  ASSERT_TRUE(invoke("open_settings").ok);
  EXPECT_TRUE(invoke("hide_window", Json::object(), "settings").ok);
  EXPECT_FALSE(STICKY.load());
  EXPECT_FALSE(DRAGGING.load());
  EXPECT_FALSE(visible("settings"));
}

TEST_F(WindowCommands, FailedDragAndHideAnswerTheShellsText) {
  make([](const std::string& kind, const std::string&) -> std::optional<std::string> {
    if (kind == "window.start_dragging" || kind == "window.hide") return "event loop stopped";
    return std::nullopt;
  });
  auto drag = invoke("start_drag");
  EXPECT_FALSE(drag.ok);
  EXPECT_EQ(drag.value, "event loop stopped");
  // The flag must not stay set when the shell refuses the drag, since no drag is then under way.
  EXPECT_FALSE(DRAGGING.load());
  STICKY = true;
  auto hide = invoke("hide_window");
  EXPECT_EQ(hide.value, "event loop stopped");
  // The pin is cleared even though the hide itself failed, so the error answer does not mean that
  // nothing changed.
  EXPECT_FALSE(STICKY.load());
}

TEST_F(WindowCommands, CloseDestroysAndAReopeningMakesANewWindow) {
  make();
  ASSERT_TRUE(invoke("open_settings").ok);
  auto before = app->app().get_window("settings");
  EXPECT_TRUE(invoke("close_window", Json::object(), "settings").ok);
  EXPECT_EQ(app->app().get_window("settings"), nullptr);
  ASSERT_TRUE(invoke("open_settings").ok);
  EXPECT_NE(app->app().get_window("settings"), before);
  // One creation for each opening: settings is built anew after a close, where the overlays would
  // be reused.
  EXPECT_EQ(app->shell->records_of("window.create").size(), 2u);
  EXPECT_TRUE(invoke("minimize_window", Json::object(), "settings").ok);
  EXPECT_TRUE(app->app().get_window("settings")->is_minimized().value());
  // Closing the panel destroys it; show_main_window then finds nothing.
  EXPECT_TRUE(invoke("close_window").ok);
  // The call comes from settings because main no longer exists. A missing panel is answered with
  // success, not with an error.
  EXPECT_TRUE(invoke("show_main_window", Json::object(), "settings").ok);
}

TEST_F(WindowCommands, ShowMainWindowFollowsTheStartFlag) {
  for (bool show_on_start : {true, false}) {
    make();
    publish_show_main_on_start(show_on_start);
    auto answer = invoke("show_main_window");
    EXPECT_TRUE(answer.ok);
    // The answer is null whether or not the panel was shown, so a caller cannot tell the two cases
    // apart from it.
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(visible("main"), show_on_start);
    EXPECT_EQ(app->shell->records_of("window.set_focus").size(), show_on_start ? 1u : 0u);
  }
}

TEST_F(WindowCommands, ShowMainWindowWaitsForSetupToWriteTheFlag) {
  make();
  {
    // The gate is closed under its mutex because the command reads it from another thread. This
    // puts the app back in the state before setup has written the flag.
    std::lock_guard lock(SHOW_MAIN_ON_START_GATE.mutex);
    SHOW_MAIN_ON_START_GATE.is_written = false;
  }
  SHOW_MAIN_ON_START = true;  // the initial value: must not be served
  auto pending = app->shell->invoke("main", "show_main_window");
  // The timeout is the expected result, so a slow machine cannot make this check fail by mistake.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The published value is the opposite of the initial true, so a command that had not waited
  // would have shown the panel and failed the checks below.
  publish_show_main_on_start(false);  // a "--minimized" start
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(pending.get().ok);
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(app->shell->records_of("window.show").empty());
}

TEST(PlaceFlyout, StaysInsideTheMonitor) {
  using shell::PhysicalRect;
  const PhysicalRect screen{{0, 0}, {1920, 1080}};
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    std::optional<PhysicalRect> monitor;
    shell::PhysicalPosition expected;
  };
  // A flyout that passes the right or bottom edge is moved back by its size, as in 1920 - 190 =
  // 1730 and 1080 - 300 = 780. The left and top edges win when it is larger than the monitor: 2500
  // is wider than 1920, so x becomes 0. Without a monitor the position is kept. In the first
  // overflow case the right edge lies at INT32_MAX + 1000, so x is already inside and must not
  // wrap.
  const std::vector<Case> cases = {
      {100, 200, 190, 300, screen, {100, 200}},
      {1800, 900, 190, 300, screen, {1730, 780}},
      {-50, -20, 190, 300, screen, {0, 0}},
      {500, 10, 2500, 300, screen, {0, 10}},
      {1850, 100, 190, 300, screen, {1730, 100}},
      {10, 20, 190, 300, std::nullopt, {10, 20}},
      // Edges that overflow 32 bits: a monitor at the far end, a huge flyout.
      {INT32_MAX, INT32_MAX, 100, 100, PhysicalRect{{INT32_MAX - 1000, INT32_MAX - 1000}, {2000, 2000}},
       {INT32_MAX, INT32_MAX}},
      {INT32_MAX, 0, 100, 100, PhysicalRect{{INT32_MAX - 1000, 0}, {1000, 1000}}, {INT32_MAX - 100, 0}},
      {INT32_MIN, 0, UINT32_MAX, 10, PhysicalRect{{INT32_MIN, 0}, {1920, 1080}}, {INT32_MIN, 0}},
      {0, 0, UINT32_MAX, UINT32_MAX, PhysicalRect{{100, -50}, {1920, 1080}}, {100, -50}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window::place_flyout(c.x, c.y, c.w, c.h, c.monitor), c.expected) << c.x << "," << c.y;
  }
}

TEST_F(WindowCommands, FlyoutRequestLifecycle) {
  // The monitors stand side by side and meet at x = 1920, so a flyout near that border could spill
  // from one onto the other.
  make({}, {shell::Monitor{"left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0},
            shell::Monitor{"right", {{1920, 0}, {1920, 1080}}, {{1920, 0}, {1920, 1040}}, 1.0}});
  EXPECT_TRUE(invoke("get_flyout_content").value.is_null());
  Json payload{{"kind", "languages"}, {"items", Json::array({"en", "de"})}};
  auto shown = invoke("show_flyout", Json{{"x", 1850}, {"y", 100}, {"width", 190}, {"height", 300}, {"payload", payload}});
  ASSERT_TRUE(shown.ok) << shown.value.dump();
  auto flyout = app->app().get_window("flyout");
  ASSERT_NE(flyout, nullptr);
  // From 1850 a width of 190 would reach 2040, on the right monitor. The flyout stays on the left
  // one, where the asked point lies: 1920 - 190 = 1730.
  EXPECT_EQ(flyout->outer_position().value(), (shell::PhysicalPosition{1730, 100}));
  EXPECT_EQ(flyout->inner_size().value(), (shell::PhysicalSize{190, 300}));
  EXPECT_TRUE(flyout->is_visible().value());
  EXPECT_EQ(app->shell->page_events("flyout").back(), (Json{{"event", "flyout-content"}, {"payload", payload}}));
  // The content is sent to the flyout's page alone; the panel that asked for it gets no copy.
  for (const auto& e : app->shell->page_events("main")) EXPECT_NE(e["event"], "flyout-content");
  // It is read twice to show that reading does not use up the content, so a flyout page may fetch
  // it again.
  EXPECT_EQ(invoke("get_flyout_content").value, payload);
  EXPECT_EQ(invoke("get_flyout_content").value, payload);

  // A null payload is a request like any other.
  ASSERT_TRUE(invoke("show_flyout", Json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"payload", nullptr}}).ok);
  // The event has to be checked here, because get_flyout_content answers null both for a null
  // payload and for no flyout at all.
  EXPECT_EQ(app->shell->page_events("flyout").back()["payload"], nullptr);

  app->shell->clear_records();
  EXPECT_TRUE(invoke("hide_flyout").ok);
  // Hiding an already hidden flyout is no error and announces flyout-closed again, so listeners
  // must cope with repeats.
  EXPECT_TRUE(invoke("hide_flyout").ok);
  EXPECT_FALSE(flyout->is_visible().value());
  EXPECT_TRUE(invoke("get_flyout_content").value.is_null());
  EXPECT_EQ(events(), (std::vector<std::string>{"* flyout-closed", "* flyout-closed"}));
}

TEST_F(WindowCommands, FlyoutBadArgumentsAndFailedRequestsChangeNothing) {
  make([](const std::string& kind, const std::string&) -> std::optional<std::string> {
    if (kind == "window.set_position") return "position refused";
    return std::nullopt;
  });
  struct Case {
    Json args;
    std::string message;
  };
  // Each message names the offending argument: a fraction is not rounded to i32, and a negative
  // width is not wrapped to u32. A payload that is absent is an error, although an explicit null
  // is accepted.
  const std::vector<Case> cases = {
      {Json{{"x", 10.5}, {"y", 0}, {"width", 1}, {"height", 1}, {"payload", 1}},
       "invalid args `x` for command `show_flyout`: invalid type: floating point `10.5`, expected i32"},
      {Json{{"x", 1}, {"y", 0}, {"width", -1}, {"height", 1}, {"payload", 1}},
       "invalid args `width` for command `show_flyout`: invalid value: integer `-1`, expected u32"},
      {Json{{"x", 1}, {"y", 0}, {"width", 1}, {"height", 1}},
       "invalid args `payload` for command `show_flyout`: command show_flyout missing required key payload"},
  };
  for (const auto& c : cases) {
    auto answer = invoke("show_flyout", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.message);
  }
  // Bad arguments are rejected before any window is created.
  EXPECT_EQ(app->app().get_window("flyout"), nullptr);
  auto placed = invoke("show_flyout", Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"payload", "p"}});
  EXPECT_EQ(placed.value, "position refused");
  // Here the arguments are good and the failure comes later, at the placement. The window then
  // exists but stays hidden, and no content is left behind or sent to its page.
  EXPECT_TRUE(invoke("get_flyout_content").value.is_null());
  EXPECT_TRUE(app->shell->page_events("flyout").empty());
  EXPECT_FALSE(visible("flyout"));
}

TEST_F(WindowCommands, HideFlyoutBeforeAnyFlyoutCreatesNone) {
  make();
  EXPECT_TRUE(invoke("hide_flyout").ok);
  EXPECT_EQ(app->app().get_window("flyout"), nullptr);
  // The close is announced even though there was never a flyout, and no window is created just to
  // be hidden.
  EXPECT_EQ(events(), std::vector<std::string>{"* flyout-closed"});
}

}  // namespace
}  // namespace pelu::commands
