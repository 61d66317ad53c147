#include "main_window.h"

#include <gtest/gtest.h>

#include "shell/headless/headless.h"

namespace pelu {
namespace {

std::unique_ptr<shell::headless::HeadlessShell> shell_with(std::vector<shell::WindowConfig> windows) {
  shell::AppContext context;
  context.windows = std::move(windows);
  return shell::headless::build({}, std::move(context), {});
}

TEST(MainWindow, AlwaysOnTopFollowsTheLastRequest) {
  shell::WindowConfig main;
  main.always_on_top = true;
  auto shell = shell_with({main});
  ASSERT_TRUE(shell->start().ok());
  set_main_always_on_top(shell->app(), false);
  EXPECT_FALSE(shell->app().get_window("main")->is_always_on_top().value());
  set_main_always_on_top(shell->app(), true);
  EXPECT_TRUE(shell->app().get_window("main")->is_always_on_top().value());
}

TEST(MainWindow, AlwaysOnTopWithoutMainWindowDoesNothing) {
  auto shell = shell_with({});
  ASSERT_TRUE(shell->start().ok());
  set_main_always_on_top(shell->app(), false);
  EXPECT_TRUE(shell->records_of("window.set_always_on_top").empty());
}

}  // namespace
}  // namespace pelu
