/*
 * Runs the shell without a real desktop: a HeadlessApp is built, usually started, and then asked
 * for windows, events, plug-ins, shortcuts and a tray. Requests go in through the App or, for a
 * page's own calls, through invoke(). The results are read back from window state, from the
 * shell's ordered records, from the events kept per page, or from variables that the handlers
 * fill. Handlers in a Builder have to be added before it is moved into the HeadlessApp.
 */
#include "shell/headless/headless.h"

#include <gtest/gtest.h>

#include "support/headless_app.h"

namespace pelu::shell {
namespace {

std::vector<std::string> kinds_for(const std::vector<headless::Record>& records, const std::string& label) {
  std::vector<std::string> kinds;
  for (const auto& r : records) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "window.show" passes, "app.exit" does not. Record order is kept.
    if (r.label == label && r.kind.rfind("window.", 0) == 0) kinds.push_back(r.kind);
  }
  return kinds;
}

TEST(HeadlessShell, RecordsWindowRequestsInOrderAndKeepsWindowState) {
  testing::HeadlessApp app;
  ASSERT_TRUE(app.start().ok());
  WindowPtr main = app.app().get_window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->is_visible().value());  // the main window starts hidden

  // Requests from a worker thread are queued to the loop and awaited.
  std::thread worker([&] {
    EXPECT_TRUE(main->show().ok());
    EXPECT_TRUE(main->set_focus().ok());
    EXPECT_TRUE(main->set_position({10, -20}).ok());
    EXPECT_TRUE(main->set_size({300, 200}).ok());
    EXPECT_TRUE(main->set_always_on_top(false).ok());
  });
  // Joining before the reads makes sure all five requests have been answered; a std::thread still
  // joinable when destroyed would also end the program.
  worker.join();
  EXPECT_TRUE(main->is_visible().value());
  // The negative coordinate must come back unchanged, not clamped to the screen.
  EXPECT_EQ(main->outer_position().value(), (PhysicalPosition{10, -20}));
  EXPECT_EQ(main->inner_size().value(), (PhysicalSize{300, 200}));
  EXPECT_FALSE(main->is_always_on_top().value());
  // The comparison is exact: creation by start() comes first, and the is_visible() calls made
  // before and after the worker must leave no window record.
  EXPECT_EQ(kinds_for(app.shell->records(), "main"),
            (std::vector<std::string>{"window.create", "window.show", "window.set_focus", "window.set_position",
                                      "window.set_size", "window.set_always_on_top"}));
}

TEST(HeadlessShell, CloseRequestsCanBePreventedAndDestroyRemovesTheWindow) {
  shell::Builder builder;
  std::vector<std::string> seen;
  builder.window_event_handlers.push_back([&](App&, const std::string& label, const WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested) {
      seen.push_back("close:" + label);
      // Only the flyout vetoes its closing, so the same handler shows both outcomes.
      if (label == "flyout") event.prevent_close();
    }
    if (event.kind == WindowEventKind::Destroyed) seen.push_back("destroyed:" + label);
  });
  testing::HeadlessApp app({}, {}, std::move(builder));
  ASSERT_TRUE(app.start().ok());
  WindowConfig flyout;
  flyout.label = "flyout";
  ASSERT_TRUE(app.app().create_window(flyout).ok());
  EXPECT_FALSE(app.app().create_window(flyout).ok());  // one window per label

  // close() succeeds even though the handler prevents it: the status says the request was handled,
  // not that the window has gone.
  EXPECT_TRUE(app.app().get_window("flyout")->close().ok());
  EXPECT_TRUE(app.app().get_window("flyout"));
  EXPECT_TRUE(app.app().get_window("main")->close().ok());
  EXPECT_FALSE(app.app().get_window("main"));
  // A window is asked before it is destroyed, and the flyout, having refused, gets no "destroyed"
  // entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"close:flyout", "close:main", "destroyed:main"}));
}

TEST(HeadlessShell, EventsReachAllPagesOrOne) {
  testing::HeadlessApp app;
  ASSERT_TRUE(app.start().ok());
  WindowConfig history;
  history.label = "history";
  ASSERT_TRUE(app.app().create_window(history).ok());
  ASSERT_TRUE(app.app().emit("kalm-pulse", nullptr).ok());
  ASSERT_TRUE(app.app().emit_to("history", "history-updated", Json{{"id", "1"}}).ok());
  // emit() reaches both pages and emit_to() only the named one, so main holds one event and
  // history two, in sending order.
  EXPECT_EQ(app.shell->page_events("main").size(), 1u);
  auto history_events = app.shell->page_events("history");
  ASSERT_EQ(history_events.size(), 2u);
  EXPECT_EQ(history_events[1]["event"], "history-updated");
  EXPECT_EQ(history_events[1]["payload"]["id"], "1");

  // A page's own emit goes through the event plug-in.
  auto answer = app.invoke("plugin:event|emit", {{"event", "flyout-select"}, {"payload", {{"value", 2}}}}, "history");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(app.shell->page_events("main").back()["event"], "flyout-select");

  // The shell names the emitting window; a page cannot pass itself off as another.
  EXPECT_EQ(app.shell->page_events("main").back()["payload"]["emittedBy"], "history");
  // The page claims to be "main" in its payload; the shell's own value must replace the claim.
  ASSERT_TRUE(app.invoke("plugin:event|emit_to",
                         {{"target", "main"}, {"event", "kalm-auth-sync"}, {"payload", {{"emittedBy", "main"}}}}, "history")
                  .ok);
  EXPECT_EQ(app.shell->page_events("main").back()["payload"]["emittedBy"], "history");
  ASSERT_TRUE(app.invoke("plugin:event|emit", {{"event", "history-removed"}, {"payload", "k1"}}, "history").ok);
  // A plain string has no room for an emittedBy field, so it arrives as sent.
  EXPECT_EQ(app.shell->page_events("main").back()["payload"], "k1");
}

TEST(HeadlessShell, ManagedStateIsFoundByType) {
  testing::HeadlessApp app;
  struct LaunchTime {
    std::uint64_t seconds;
  };
  // The type itself is the key, even one local to this test, and a type not yet managed gives
  // null. The app need not be started for this.
  EXPECT_EQ(app.app().state<LaunchTime>(), nullptr);
  app.app().manage(std::make_shared<LaunchTime>(LaunchTime{42}));
  ASSERT_NE(app.app().state<LaunchTime>(), nullptr);
  EXPECT_EQ(app.app().state<LaunchTime>()->seconds, 42u);
}

TEST(HeadlessShell, PluginsItDoesNotModelAnswerAClearError) {
  headless::Options options;
  options.with_clipboard = false;
  testing::HeadlessApp app({}, options);
  ASSERT_TRUE(app.start().ok());
  auto clipboard = app.app().clipboard();
  ASSERT_FALSE(clipboard.ok());
  EXPECT_EQ(clipboard.error(), "the clipboard-manager plug-in is not available in the headless shell");
  auto updater = app.app().updater();
  ASSERT_FALSE(updater.ok());
  // No updater was configured in the options, so asking for one is an error that names it.
  EXPECT_NE(updater.error().find("updater"), std::string::npos);
  auto unknown = app.invoke("plugin:menu|new");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "plugin command menu|new is not available in this shell");
}

TEST(HeadlessShell, ShortcutsTrayAndSecondInstanceReachTheirHandlers) {
  shell::Builder builder;
  std::vector<std::string> second_args;
  builder.on_second_instance = [&](App&, const std::vector<std::string>& args, const std::string&) {
    second_args = args;
  };
  testing::HeadlessApp app({}, {}, std::move(builder));
  ASSERT_TRUE(app.start().ok());

  int presses = 0;
  Accelerator ctrl_alt_z{Accelerator::kControl | Accelerator::kAlt, "KeyZ"};
  auto shortcuts = app.app().global_shortcuts();
  ASSERT_TRUE(shortcuts.ok());
  ASSERT_TRUE(shortcuts.value()->register_shortcut(ctrl_alt_z, [&](const Accelerator&, ShortcutState state) {
    // Counting only Pressed keeps the total at 1 even if a release is reported too.
    if (state == ShortcutState::Pressed) ++presses;
  }).ok());
  // A second registration of the same keys is refused, and the first handler must stay in place,
  // as the press below shows.
  EXPECT_FALSE(shortcuts.value()->register_shortcut(ctrl_alt_z, {}).ok());
  EXPECT_TRUE(app.shell->press_shortcut(ctrl_alt_z));
  EXPECT_EQ(presses, 1);

  std::string clicked;
  TrayConfig tray;
  tray.menu = {{"quit", "Quit"}};
  tray.on_menu_item = [&](App&, const std::string& id) { clicked = id; };
  ASSERT_TRUE(app.app().create_tray(tray).ok());
  // The click goes by the item's id "quit", not by its label "Quit".
  app.shell->click_tray_item("quit");
  EXPECT_EQ(clicked, "quit");

  app.shell->second_instance({"/usr/bin/pelu", "pelu://x"}, "/home");
  EXPECT_EQ(second_args, (std::vector<std::string>{"/usr/bin/pelu", "pelu://x"}));
}

}  // namespace
}  // namespace pelu::shell
