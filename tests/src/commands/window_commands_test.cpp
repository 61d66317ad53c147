#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include "support/headless_app.h"
#include "window_flags.h"

namespace pelu::commands {
namespace {

TEST(ShowMainWindow, ShowsThePanelUnlessStartedMinimized) {
  for (bool show_on_start : {true, false}) {
    testing::HeadlessApp app;
    ASSERT_TRUE(app.start().ok());
    SHOW_MAIN_ON_START.store(show_on_start);
    auto answer = app.invoke("show_main_window");
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(app.app().get_window("main")->is_visible().value(), show_on_start);
    EXPECT_EQ(app.shell->records_of("window.set_focus").size(), show_on_start ? 1u : 0u);
  }
  SHOW_MAIN_ON_START.store(true);
}

}  // namespace
}  // namespace pelu::commands
