/*
 * Drives the window event policy with a fake clock and checks which windows it hides, keeps or
 * destroys. A focus loss may start a check thread that sleeps on the fake clock and then decides
 * from the state it finds, so the tests change flags, focus or visibility before or during that
 * sleep. The usual order is to send the event, wait until the thread sleeps, advance the clock and
 * join. The policy's flags are process-wide and are reset around each test.
 */
#include "window_events.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "commands/window_commands.h"
#include "global_shortcut/shortcuts.h"
#include "setup.h"
#include "support/headless_app.h"
#include "window_registry.h"
#include "window_flags.h"

namespace pelu {
namespace {

using shell::WindowEvent;
using shell::WindowEventKind;

// A wall clock that moves only when the test says so; sleepers wake once it
// has passed their deadline. Threads started by the policy are kept and
// joined by the test.
struct FakeTime {
  std::mutex mutex;
  // Signalled both when the clock moves and when a thread falls asleep, so the sleepers and the
  // waiting test share it.
  std::condition_variable moved;
  std::int64_t now = 1'700'000'000'000;  // Unix milliseconds
  int sleeping = 0;
  std::size_t sleep_calls = 0;  // every check thread sleeps once, first
  bool ended = false;
  std::vector<std::thread> threads;
  int tasks = 0;
  int enables = 0;

  void advance(std::chrono::milliseconds by) {
    {
      std::lock_guard lock(mutex);
      now += by.count();
    }
    moved.notify_all();
  }
  // Waits until `count` threads are asleep.
  void wait_sleeping(int count) {
    std::unique_lock lock(mutex);
    moved.wait(lock, [&] { return sleeping >= count; });
  }
  // Waits until every thread started so far has begun its sleep.
  void wait_started() {
    // Counts sleeps begun, not threads asleep now, so a check that has already woken does not
    // block the wait.
    std::unique_lock lock(mutex);
    moved.wait(lock, [&] { return sleep_calls >= threads.size(); });
  }
  // Once `ended` is set every sleep returns at once, so the join cannot hang on a deadline the
  // clock never reaches.
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    moved.notify_all();
    join();
  }
  // The count of sleeps goes back to zero together with the list of threads, as wait_started
  // compares the two.
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
    std::lock_guard lock(mutex);
    sleep_calls = 0;
  }

  // The functions capture this object, so it must outlive the handler built from them; the fixture
  // declares it before the app for that reason.
  WindowPolicyDeps deps() {
    WindowPolicyDeps d;
    d.now_ms = [this] {
      std::lock_guard lock(mutex);
      return now;
    };
    d.sleep = [this](std::chrono::milliseconds delay) {
      std::unique_lock lock(mutex);
      // The deadline counts from the moment the thread gets here, not from the event. A clock
      // advanced too early would push it back by the same amount.
      std::int64_t until = now + delay.count();
      ++sleeping;
      ++sleep_calls;
      moved.notify_all();
      moved.wait(lock, [&] { return now >= until || ended; });
      --sleeping;
    };
    d.start_thread = [this](std::function<void()> body) { threads.emplace_back(std::move(body)); };
    // Runs the task at once on the calling thread, so its effects are there when the event has
    // been handled.
    d.spawn_task = [this](std::function<void()> task) {
      ++tasks;
      task();
    };
    d.enable_shortcuts = [this](shell::App&) {
      ++enables;
      return Status{};
    };
    d.hide_flyout = commands::window::hide_flyout;
    return d;
  }
};

struct WindowPolicy : ::testing::Test {
  void SetUp() override {
    reset();
    shell::Builder builder;
    builder.window_event_handlers.push_back(make_window_event_handler(time.deps()));
    shell::headless::Options options;
    // A returned text makes the shell operation fail with it, nullopt lets it through. One pair of
    // kind and label is refused at a time; the lock is needed because check threads call
    // operations too.
    options.refuse = [this](const std::string& kind, const std::string& label) -> std::optional<std::string> {
      std::lock_guard lock(refuse_mutex);
      if (refused_kind == kind && refused_label == label) return "refused";
      return std::nullopt;
    };
    app = std::make_unique<testing::HeadlessApp>(shell::SetupHandler{}, options, std::move(builder));
    ASSERT_TRUE(app->start().ok());
    app->shell->drain();
    // Started long enough ago: no grace.
    app->app().manage<LaunchTime>(std::make_shared<LaunchTime>(LaunchTime{std::uint64_t(time.now / 1000 - 10)}));
  }
  // The check threads use the app, so they are ended and joined before it is destroyed.
  void TearDown() override {
    time.end();
    app.reset();
    reset();
  }
  // A resize time of 0 means that none was seen yet, which switches the resize guard off.
  static void reset() {
    STICKY = KEEP_OPEN = DRAGGING = SHORTCUT_RECORDING = false;
    LAST_RESIZE_MS = 0;
    std::lock_guard lock(commands::window::FLYOUT_CONTENT.mutex);
    commands::window::FLYOUT_CONTENT.content.reset();
  }
  void refuse(std::string kind, std::string label) {
    std::lock_guard lock(refuse_mutex);
    refused_kind = std::move(kind);
    refused_label = std::move(label);
  }

  shell::WindowPtr open(const std::string& label) {
    auto window = label == "main" ? app->app().get_window("main") : ensure_window(app->app(), label).value_or(nullptr);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(window->show().ok());
    return window;
  }
  void focus(const std::string& label, bool focused) {
    WindowEvent event;
    event.kind = WindowEventKind::Focused;
    event.focused = focused;
    app->shell->send_window_event(label, event);
  }
  void send(const std::string& label, WindowEventKind kind) {
    WindowEvent event;
    event.kind = kind;
    app->shell->send_window_event(label, event);
  }
  // Lets the started checks run to their end.
  void run_checks(std::chrono::milliseconds by) {
    // Without this wait a thread could start its sleep after the advance, set its deadline beyond
    // it and leave the join hanging.
    time.wait_started();
    time.advance(by);
    time.join();
  }
  bool visible(const std::string& label) { return app->app().get_window(label)->is_visible().value(); }
  int events(const char* name) {
    int n = 0;
    for (const auto& r : app->shell->records_of("event")) n += r.detail["event"] == name;
    return n;
  }
  int closed_events() { return events("flyout-closed"); }
  int ghost_events() { return events("ghost-shown"); }

  FakeTime time;
  std::mutex refuse_mutex;
  std::string refused_kind, refused_label;
  std::unique_ptr<testing::HeadlessApp> app;
};

TEST_F(WindowPolicy, MainHidesAfter180ms) {
  open("main");
  focus("main", false);
  ASSERT_EQ(time.threads.size(), 1u);
  // The thread must be asleep first, so that its deadline is 180 ms after the focus loss: at 179
  // the panel still shows, and one more millisecond wakes the check.
  time.wait_sleeping(1);
  time.advance(std::chrono::milliseconds(179));
  EXPECT_TRUE(visible("main")) << "not before the wait is over";
  run_checks(std::chrono::milliseconds(1));
  EXPECT_FALSE(visible("main"));
}

TEST_F(WindowPolicy, MainStaysForItsGuards) {
  struct Case {
    const char* name;
    std::function<void(WindowPolicy&)> before;  // before the focus loss
    std::function<void(WindowPolicy&)> during;  // during the check's wait
  };
  // The first four guards are in place when the focus is lost, the others arise while the check
  // sleeps. A resize of another window counts too, and a visibility or focus that cannot be read
  // keeps the panel.
  const std::vector<Case> cases = {
      {"pinned", [](WindowPolicy&) { STICKY = true; }, {}},
      {"kept open", [](WindowPolicy&) { KEEP_OPEN = true; }, {}},
      {"dragging", [](WindowPolicy&) { DRAGGING = true; }, {}},
      {"resized 399 ms before", [](WindowPolicy& t) {
         t.send("history", WindowEventKind::Resized);
         t.time.advance(std::chrono::milliseconds(399));
       }, {}},
      {"pinned during the wait", {}, [](WindowPolicy&) { STICKY = true; }},
      {"resized during the wait", {}, [](WindowPolicy& t) { t.send("main", WindowEventKind::Resized); }},
      {"focus back during the wait", {}, [](WindowPolicy& t) { t.focus("main", true); }},
      {"focus to the flyout", {}, [](WindowPolicy& t) {
         t.open("flyout");
         t.focus("flyout", true);
       }},
      {"hidden during the wait", {}, [](WindowPolicy& t) { (void)t.app->app().get_window("main")->hide(); }},
      {"shown again during the wait", {}, [](WindowPolicy& t) { (void)t.app->app().get_window("main")->show(); }},
      {"summoned during the wait, the focus not yet granted", {}, [](WindowPolicy& t) {
         // The refused focus leaves the panel shown but unfocused, so the check cannot rely on
         // focus to see that it was summoned again.
         t.refuse("window.set_focus", "main");
         global_shortcut::GrabDeps grab;
         grab.sleep = [](std::chrono::milliseconds) {};
         global_shortcut::summon_with_selection(t.app->app(), grab);
         EXPECT_EQ(t.app->shell->records_of("window.show").size(), 1u);
         EXPECT_FALSE(t.app->app().get_window("main")->is_focused().value());
         EXPECT_EQ(t.ghost_events(), 1);
       }},
      {"visibility unknown", {}, [](WindowPolicy& t) { t.refuse("window.is_visible", "main"); }},
      {"focus unknown", {}, [](WindowPolicy& t) { t.refuse("window.is_focused", "main"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    refuse("", "");
    open("main");
    // A flyout left over from an earlier case could take part in the decision.
    if (auto flyout = app->app().get_window("flyout")) (void)flyout->destroy();
    app->shell->clear_records();
    if (c.before) c.before(*this);
    focus("main", false);
    // A guard set beforehand may mean that no check is started, and wait_sleeping(1) would then
    // never return.
    if (!time.threads.empty()) {
      time.wait_sleeping(1);
      if (c.during) c.during(*this);
    }
    run_checks(std::chrono::milliseconds(180));
    // Lifted before the expectations, because visible() takes the value of a query that would
    // otherwise still be refused.
    refuse("", "");
    // This case hides the panel itself, so the one hide on record is the test's own and the policy
    // must add none.
    bool hid_itself = std::string(c.name) == "hidden during the wait";
    if (!hid_itself) {
      EXPECT_TRUE(visible("main"));
    }
    EXPECT_EQ(app->shell->records_of("window.hide").size(), hid_itself ? 1u : 0u);
  }
}

// A resize counts as recent for less than 400 ms, so a loss exactly 400 ms later starts a check.
// The resize of any window is recorded, here that of settings.
TEST_F(WindowPolicy, ResizeGuardIsStrictAt400ms) {
  open("main");
  send("settings", WindowEventKind::Resized);
  EXPECT_EQ(LAST_RESIZE_MS.load(), std::uint64_t(time.now));
  time.advance(std::chrono::milliseconds(400));
  focus("main", false);
  EXPECT_EQ(time.threads.size(), 1u);
  EXPECT_FALSE(resized_recently(time.now));
  EXPECT_TRUE(resized_recently(time.now - 1'000'000)) << "a clock set back counts as no time passed";
  EXPECT_TRUE(resized_recently(-5)) << "a clock before 1970";
  // With no resize recorded the answer is no, even for the clock value that was recent a line
  // earlier.
  LAST_RESIZE_MS = 0;
  EXPECT_FALSE(resized_recently(-5));
}

TEST_F(WindowPolicy, StartupGraceIgnoresEarlyFocusLoss) {
  open("main");
  // Two seconds after launch the loss is dropped altogether, not put off: no thread is started.
  // The fixture's ten seconds lie outside the grace.
  app->app().manage<LaunchTime>(std::make_shared<LaunchTime>(LaunchTime{std::uint64_t(time.now / 1000 - 2)}));
  focus("main", false);
  EXPECT_TRUE(time.threads.empty());
  // A launch time in the future gives no grace.
  app->app().manage<LaunchTime>(std::make_shared<LaunchTime>(LaunchTime{std::uint64_t(time.now / 1000 + 60)}));
  focus("main", false);
  EXPECT_EQ(time.threads.size(), 1u);
  run_checks(std::chrono::milliseconds(180));
  EXPECT_FALSE(visible("main"));
}

TEST_F(WindowPolicy, SecondaryWindowsFocusLossHidesNothing) {
  open("main");
  for (const char* label : {"sniper", "history", "updater", "settings", "screen-translate"}) {
    open(label);
    focus(label, false);
  }
  EXPECT_TRUE(time.threads.empty());
}

// The main window gets no focus loss of its own here. The flyout's check hides both after 50 ms,
// well before the 180 ms of the main window's check.
TEST_F(WindowPolicy, FlyoutLosingFocusToAnotherApplicationHidesBoth) {
  open("main");
  open("flyout");
  DRAGGING = true;  // does not keep the panel here
  focus("flyout", false);
  run_checks(std::chrono::milliseconds(50));
  EXPECT_FALSE(visible("flyout"));
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(closed_events(), 1);
}

// The check looks at the focus when it wakes, so focus gained by the panel during the 50 ms saves
// the panel but not the flyout.
TEST_F(WindowPolicy, FlyoutLosingFocusToThePanelKeepsThePanel) {
  open("main");
  open("flyout");
  {
    std::lock_guard lock(commands::window::FLYOUT_CONTENT.mutex);
    commands::window::FLYOUT_CONTENT.content = Json("request");
  }
  focus("flyout", false);
  time.wait_sleeping(1);
  focus("main", true);
  run_checks(std::chrono::milliseconds(50));
  EXPECT_FALSE(visible("flyout"));
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(closed_events(), 1);
  EXPECT_EQ(app->invoke("get_flyout_content").value, "request") << "the slot is kept";
}

TEST_F(WindowPolicy, FlyoutChecksItsOwnStateFirst) {
  open("main");
  open("flyout");
  // Protects only the main window; the second focus loss still hides the flyout.
  KEEP_OPEN = true;
  focus("flyout", false);
  time.wait_sleeping(1);
  focus("flyout", true);  // focus came back
  run_checks(std::chrono::milliseconds(50));
  EXPECT_TRUE(visible("flyout"));
  focus("flyout", false);
  run_checks(std::chrono::milliseconds(50));
  EXPECT_FALSE(visible("flyout"));
  EXPECT_TRUE(visible("main")) << "kept open";
}

// Closing either of these two windows only hides it, whatever the pin and drag flags say, and
// leaves those flags as they were. Closing history really removes the window.
TEST_F(WindowPolicy, ClosingMainHidesItAndClosingTheFlyoutHidesIt) {
  open("main");
  STICKY = true;
  DRAGGING = true;
  ASSERT_TRUE(app->app().get_window("main")->close().ok());
  app->shell->drain();
  ASSERT_NE(app->app().get_window("main"), nullptr);
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(STICKY.load() && DRAGGING.load());

  open("flyout");
  ASSERT_TRUE(app->app().get_window("flyout")->close().ok());
  ASSERT_NE(app->app().get_window("flyout"), nullptr);
  EXPECT_FALSE(visible("flyout"));
  EXPECT_EQ(closed_events(), 1);

  ASSERT_TRUE(open("history")->close().ok());
  EXPECT_EQ(app->app().get_window("history"), nullptr);
}

// The expected count runs 1, 1, 1, 2, 2: settings registers, history is held back by the
// recording, sniper by the visible overlay, updater registers again and main never does. For
// settings the recording flag has to be cleared before it is tested, or it would block the first
// registration.
TEST_F(WindowPolicy, DestroyingASecondaryWindowRegistersTheShortcutsAgain) {
  open("settings");
  SHORTCUT_RECORDING = true;
  ASSERT_TRUE(app->app().get_window("settings")->destroy().ok());
  EXPECT_FALSE(SHORTCUT_RECORDING.load()) << "the settings window's recording ends with it";
  EXPECT_EQ(time.enables, 1);

  SHORTCUT_RECORDING = true;
  ASSERT_TRUE(open("history")->destroy().ok());
  EXPECT_EQ(time.enables, 1) << "not while recording";
  SHORTCUT_RECORDING = false;

  open("screen-translate");
  ASSERT_TRUE(open("sniper")->destroy().ok());
  EXPECT_EQ(time.enables, 1) << "not while the screen-translate overlay is shown";
  refuse("window.is_visible", "screen-translate");
  ASSERT_TRUE(open("updater")->destroy().ok());
  EXPECT_EQ(time.enables, 2) << "an overlay of unknown visibility counts as hidden";
  refuse("", "");
  ASSERT_TRUE(app->app().get_window("main")->destroy().ok());
  EXPECT_EQ(time.enables, 2);
}

// The gain need not come from the main window; one sent for settings is enough.
TEST_F(WindowPolicy, FocusGainClearsTheDrag) {
  DRAGGING = true;
  focus("settings", true);
  EXPECT_FALSE(DRAGGING.load());
}

}  // namespace
}  // namespace pelu
