/*
 * Checks how the arguments of a second launch are printed and passed on. describe_arguments is
 * tried as a plain text function; handle_second_instance is then installed as the shell's callback
 * and triggered on a headless shell. Captured stdout shows the redacted line, while window records
 * and page events show the effects, with arguments passed on unredacted.
 */
#include "second_instance.h"

#include <gtest/gtest.h>

#include "support/core_fakes.h"

namespace pelu {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(SecondInstance, DiagnosticLineHidesLinksAndTokens) {
  EXPECT_EQ(describe_arguments({}), "[]");
  EXPECT_EQ(describe_arguments({"/opt/pelu/pelu", "--minimized"}), R"(["/opt/pelu/pelu", "--minimized"])");
  // The whole argument is replaced, so neither the scheme nor the fragment of the link shows.
  EXPECT_EQ(describe_arguments({"/opt/pelu/pelu", "pelu://auth-callback#access_token=eyJhbGciOi.abc&refresh=x"}),
            R"(["/opt/pelu/pelu", "[redacted]"])");
  // A run of 48 letters has no link scheme; its shape alone gets it hidden.
  EXPECT_EQ(describe_arguments({std::string(48, 'a')}), R"(["[redacted]"])");
  EXPECT_EQ(describe_arguments({"say \"hi\"\\"}), R"(["say \"hi\"\\"])");
  EXPECT_EQ(describe_arguments({"a\u0001b"}), R"(["a\u{1}b"])");
}

TEST(SecondInstance, ShowsMainAndEmitsEveryArgument) {
  shell::Builder builder;
  builder.on_second_instance = handle_second_instance;
  auto shell = testing::core_shell(std::move(builder));
  ASSERT_TRUE(shell->start().ok());
  shell->drain();
  // Drops the records made at start-up, so the list of kinds below holds only what the handler
  // did.
  shell->clear_records();
  CaptureStdout();
  shell->second_instance({"/opt/pelu/pelu", "pelu://auth?code=1"}, "/home/u");
  std::string line = GetCapturedStdout();
  EXPECT_EQ(line, "DEBUG: Single Instance triggered with args: [\"/opt/pelu/pelu\", \"[redacted]\"]\n");
  std::vector<std::string> kinds;
  for (const auto& record : shell->records()) kinds.push_back(record.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"window.show", "window.set_focus", "event", "event"}));
  EXPECT_TRUE(shell->app().get_window("main")->is_visible().value());
  auto events = shell->page_events("main");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"event", "deep-link-received"}, {"payload", "/opt/pelu/pelu"}}));
  EXPECT_EQ(events[1], (Json{{"event", "deep-link-received"}, {"payload", "pelu://auth?code=1"}}));
}

TEST(SecondInstance, WithoutMainEveryArgumentIsStillEmitted) {
  shell::Builder builder;
  builder.on_second_instance = handle_second_instance;
  auto shell = testing::core_shell(std::move(builder), {}, /*with_main=*/false);
  ASSERT_TRUE(shell->start().ok());
  CaptureStdout();
  shell->second_instance({"/opt/pelu/pelu"}, "/");
  (void)GetCapturedStdout();
  auto events = shell->records_of("event");
  ASSERT_EQ(events.size(), 1u);
  // Without a main window the event is still recorded, under the label "*".
  EXPECT_EQ(events[0].label, "*");
  EXPECT_EQ(events[0].detail["payload"], Json("/opt/pelu/pelu"));
}

}  // namespace
}  // namespace pelu
