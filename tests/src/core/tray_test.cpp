/*
 * Builds the tray on a headless shell, clicks its icon and its menu items, and reads the results
 * from the shell's tray, records and exit code. Icon clicks act on the real main window. For the
 * menu, TrayActions swaps the routines for recorders, which run in tasks and so need a lock and a
 * wait.
 */
#include "tray.h"

#include <gtest/gtest.h>

#include <future>

#include "app/app_config.h"

#include "support/core_fakes.h"

namespace pelu {
namespace {

using shell::TrayClick;

// Returns only the payloads, in record order. An event without data still counts, since its null
// payload becomes an element of the list.
std::vector<Json> events_named(const std::vector<shell::headless::Record>& records, const std::string& name) {
  std::vector<Json> found;
  for (const auto& record : records) {
    if (record.kind == "event" && record.detail["event"] == name) found.push_back(record.detail["payload"]);
  }
  return found;
}

struct Tray : ::testing::Test {
  void SetUp() override {
    shell = testing::core_shell();
    ASSERT_TRUE(shell->start().ok());
    shell->drain();
  }
  std::unique_ptr<shell::headless::HeadlessShell> shell;
};

TEST_F(Tray, BuildsFiveItemsWithTooltipAndNoMenuOnLeftClick) {
  ASSERT_TRUE(build_tray(shell->app()).ok());
  auto tray = shell->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Pelu");
  EXPECT_FALSE(tray->show_menu_on_left_click);
  // The application's default window icon, not the shell's generic one.
  auto icon = app::default_window_icon();
  EXPECT_EQ(tray->icon_rgba, std::vector<std::uint8_t>(icon.begin(), icon.end()));
  EXPECT_EQ(tray->icon_width, app::kWindowIconSize);
  EXPECT_EQ(tray->icon_height, app::kWindowIconSize);
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : tray->menu) items.emplace_back(item.id, item.text);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"settings", "Settings"},
                                                                      {"history", "History"},
                                                                      {"capture-screen", "Capture Screen"},
                                                                      {"snipe", "Snipe"},
                                                                      {"quit", "Quit"}}));
}

TEST_F(Tray, LeftClickTogglesTheMainPanel) {
  ASSERT_TRUE(build_tray(shell->app()).ok());
  auto main = shell->app().get_window("main");
  shell->clear_records();
  shell->click_tray(TrayClick::Left);
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_EQ(shell->records_of("window.set_focus").size(), 1u);
  // Expects one event with a null payload, which is not the same as an empty list.
  EXPECT_EQ(events_named(shell->records(), "ghost-shown"), (std::vector<Json>{nullptr}));

  shell->clear_records();
  shell->click_tray(TrayClick::Left);
  EXPECT_FALSE(main->is_visible().value());
  EXPECT_TRUE(events_named(shell->records(), "ghost-shown").empty());

  shell->clear_records();
  // The panel is hidden at this point, so a click wrongly treated as a toggle would leave a
  // window.show record.
  for (auto click : {TrayClick::Right, TrayClick::Middle, TrayClick::Double}) shell->click_tray(click);
  EXPECT_FALSE(main->is_visible().value());
  EXPECT_TRUE(shell->records_of("window.show").empty());
  EXPECT_TRUE(shell->records_of("event").empty());
}

TEST(TrayWithoutMain, LeftClickDoesNothing) {
  auto shell = testing::core_shell({}, {}, /*with_main=*/false);
  ASSERT_TRUE(shell->start().ok());
  ASSERT_TRUE(build_tray(shell->app()).ok());
  shell->clear_records();
  shell->click_tray(TrayClick::Left);
  EXPECT_TRUE(shell->records().empty());
}

TEST_F(Tray, MenuItemsRunTheirRoutineInATaskAndQuitExitsWithZero) {
  std::mutex mutex;
  std::vector<std::string> ran;
  // Fulfilled by the fourth routine, because the clicks return without waiting for the tasks.
  std::promise<void> four;
  auto record = [&](const char* name) {
    return [&, name](shell::App&) -> Status {
      std::lock_guard lock(mutex);
      ran.push_back(name);
      // Testing for exactly 4 sets the promise once; setting it a second time would throw.
      if (ran.size() == 4) four.set_value();
      return Err{"ensure_window failed"};  // the tray drops it
    };
  };
  TrayActions actions{record("settings"), record("history"), record("capture"), record("sniper")};
  ASSERT_TRUE(build_tray(shell->app(), actions).ok());
  // The last two ids match no item: "Settings" differs from "settings" only in its capital, so ids
  // are compared exactly.
  for (const char* id : {"settings", "history", "capture-screen", "snipe", "Settings", "unknown"}) {
    shell->click_tray_item(id);
  }
  four.get_future().wait();
  {
    // The fourth routine sets the promise while it still holds the lock, so the list is read only
    // after taking the lock too.
    std::lock_guard lock(mutex);
    // The tasks may finish in any order, so the names are sorted before comparing.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"capture", "history", "settings", "sniper"}));
  }
  // An empty exit code means that no exit was asked for, which keeps it apart from the 0 that quit
  // gives.
  EXPECT_FALSE(shell->exit_code());
  shell->click_tray_item("quit");
  EXPECT_EQ(shell->exit_code(), 0);
}

TEST(TrayFailure, ShellErrorIsReturned) {
  shell::headless::Options options;
  options.fail_tray = true;
  auto shell = testing::core_shell({}, options);
  ASSERT_TRUE(shell->start().ok());
  Status built = build_tray(shell->app());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "tray icon could not be created");
}

}  // namespace
}  // namespace pelu
