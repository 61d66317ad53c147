/*
 * Checks when a clipboard change is announced to the windows and when high memory use is, by
 * counting the events a headless shell records. The pulse function is first called directly, then
 * through the watch thread, once with a scripted listener and once with the polling it falls back
 * to. Each pulse also runs the memory check, whose armed flag is process-wide, so a test that
 * trips it has to set it back.
 */
#include "clipboard_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/platform_layers.h"
#include "support/core_fakes.h"

namespace pelu {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

std::size_t count_events(const shell::headless::HeadlessShell& shell, const std::string& name) {
  std::size_t count = 0;
  for (const auto& record : shell.records_of("event")) count += record.detail["event"] == name;
  return count;
}

// Waits (bounded) until `count` events of `name` were emitted.
bool wait_for_events(const shell::headless::HeadlessShell& shell, const std::string& name, std::size_t count) {
  // Gives up after 30000 sleeps of 2 ms, about a minute, so a lost event fails the test instead of
  // hanging it.
  for (int i = 0; i < 30000 && count_events(shell, name) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return count_events(shell, name) >= count;
}

struct Clipboard : ::testing::Test {
  void SetUp() override {
    shell = testing::core_shell();
    ASSERT_TRUE(shell->start().ok());
    shell->drain();
  }
  std::size_t pulses() const { return count_events(*shell, "kalm-pulse"); }
  std::unique_ptr<shell::headless::HeadlessShell> shell;
};

TEST_F(Clipboard, PulseOnlyWhenTheTextChanges) {
  ClipboardDigest last;
  struct Step {
    std::optional<std::string> clipboard;  // nullopt: the read fails (empty clipboard, an image)
    std::size_t pulses_after;
  };
  // The second "world" stays at 2 pulses because a failed read does not forget the last text. The
  // added "\r\n" counts as a change, and so does its removal.
  std::vector<Step> steps = {
      {"hello", 1}, {"hello", 1}, {"world", 2}, {std::nullopt, 2}, {"world", 2},
      {"", 2},      {"hello", 3}, {"hello\r\n", 4}, {"hello", 5},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    shell->set_clipboard_text(steps[i].clipboard);
    emit_clipboard_pulse(shell->app(), last);
    EXPECT_EQ(pulses(), steps[i].pulses_after) << "step " << i;
  }
  // The event goes to every window and carries no payload, so the copied text is not part of it.
  for (const auto& record : shell->records_of("event")) {
    EXPECT_EQ(record.label, "*");
    EXPECT_TRUE(record.detail["payload"].is_null());
  }
}

TEST_F(Clipboard, ListenerPathPulsesAtStartAndOnEachChange) {
  auto script = std::make_shared<testing::ScriptedClipboardListener::Script>();
  shell->set_clipboard_text("already there");
  auto control = std::make_shared<ClipboardWatchControl>();
  CaptureStderr();
  std::thread watch([&] {
    clipboard_watch_thread(
        shell->app(), [script] { return std::make_unique<testing::ScriptedClipboardListener>(script); },
        std::chrono::milliseconds(1), control);
  });
  // The count is read only once the listener is idle again; reading it earlier would race with the
  // watch thread.
  script->wait_idle(1);
  EXPECT_EQ(pulses(), 1u);
  // The text is set before the change is signalled, since the signal is what makes the thread read
  // it.
  shell->set_clipboard_text("copied");
  script->change();
  script->wait_idle(2);
  EXPECT_EQ(pulses(), 2u);
  script->change();  // the owner changed but the text did not
  script->wait_idle(3);
  EXPECT_EQ(pulses(), 2u);
  EXPECT_EQ(CLIPBOARD_APP.load(), &shell->app());
  // Stop comes before the wake-up; the other way round the thread could go back to waiting and
  // join would not return.
  stop_clipboard_watch(*control);
  script->change();  // wakes the listener, which then sees the stop
  watch.join();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(pulses(), 2u);
}

TEST_F(Clipboard, FailedListenerFallsBackToPolling) {
  auto script = std::make_shared<testing::ScriptedClipboardListener::Script>();
  script->open_error = "XOpenDisplay failed: cannot open display ':99'";
  shell->set_clipboard_text("first");
  auto control = std::make_shared<ClipboardWatchControl>();
  CaptureStderr();
  std::thread watch([&] {
    clipboard_watch_thread(
        shell->app(), [script] { return std::make_unique<testing::ScriptedClipboardListener>(script); },
        std::chrono::milliseconds(1), control);
  });
  // The first pulse must arrive before the text changes again, or a poll could see only "second"
  // and the count would stay at 1.
  EXPECT_TRUE(wait_for_events(*shell, "kalm-pulse", 1));
  shell->set_clipboard_text("second");
  EXPECT_TRUE(wait_for_events(*shell, "kalm-pulse", 2));
  stop_clipboard_watch(*control);
  watch.join();
  // The message says 500ms although the thread was given 1 ms, so its text does not follow that
  // argument.
  EXPECT_EQ(GetCapturedStderr(),
            "[clipboard] XOpenDisplay failed: cannot open display ':99'\n"
            "[clipboard] listener init failed — falling back to 500ms polling\n");
}

// A commit status with the given load (limit 10^6).
Result<platform::CommitStatus> at_load(double load) {
  const std::uint64_t limit = 1'000'000;
  // 1.0 - 0.93 is slightly below 0.07 in binary, so a plain cast would give 69999 available;
  // rounding gives 70000.
  return platform::CommitStatus{limit, static_cast<std::uint64_t>(std::llround(limit * (1.0 - load)))};
}

TEST_F(Clipboard, MemoryPressureWarnsOnceUntilRearmed) {
  struct Case {
    std::vector<double> loads;  // negative: a failed query
    std::size_t warnings;
  };
  // In the first case 0.93 warns and disarms, 0.87 is not low enough to re-arm, and 0.91 stays
  // silent. In the second, 0.84 re-arms, so 0.91 warns again. A load of 0.90 is enough to warn,
  // 0.89 is not.
  std::vector<Case> cases = {
      {{0.93, 0.95, 0.87, 0.91}, 1},
      {{0.93, 0.84, 0.91}, 2},
      {{0.90}, 1},
      {{0.85, 0.89, 0.5}, 0},
      {{0.93, 0.85, 0.93}, 1},  // exactly 0.85 does not re-arm
      {{0.93, -1, 0.93}, 2},    // a failed query re-arms
  };
  for (const auto& c : cases) {
    shell->clear_records();
    std::atomic<bool> armed{true};
    CaptureStderr();
    for (double load : c.loads) {
      check_memory_pressure(shell->app(), load < 0 ? Result<platform::CommitStatus>(Err{"no"}) : at_load(load), armed);
    }
    (void)GetCapturedStderr();
    EXPECT_EQ(count_events(*shell, "system-memory-pressure"), c.warnings) << ::testing::PrintToString(c.loads);
  }
}

TEST_F(Clipboard, MemoryPressureLineAndUnusableStatus) {
  struct Case {
    platform::CommitStatus status;
    std::string line;
  };
  std::vector<Case> cases = {
      {{10000, 651}, "[memwatch] commit pressure 93% — warned\n"},  // 0.9349
      {{10000, 0}, "[memwatch] commit pressure 100% — warned\n"},
      {{10000, 1000}, "[memwatch] commit pressure 90% — warned\n"},
      {{0, 0}, ""},        // zero limit
      {{100, 200}, ""},    // more available than the limit
  };
  for (const auto& c : cases) {
    std::atomic<bool> armed{true};
    CaptureStderr();
    check_memory_pressure(shell->app(), c.status, armed);
    EXPECT_EQ(GetCapturedStderr(), c.line);
    // An empty expected line also means that no warning was given, so the flag must still be
    // armed.
    EXPECT_EQ(armed.load(), c.line.empty());
  }
  EXPECT_EQ(commit_load(platform::CommitStatus{10000, 651}).value(), 1.0 - 651.0 / 10000.0);
}

TEST_F(Clipboard, PulseRunsThePlatformMemoryCheck) {
  auto layers = std::make_shared<platform::PlatformLayers>();
  layers->commit_status = [] { return Result<platform::CommitStatus>(platform::CommitStatus{100, 5}); };
  shell->app().manage<platform::PlatformLayers>(layers);
  // The pulse uses this global flag rather than a local one, so it is armed here whatever ran
  // before.
  MEMORY_PRESSURE_ARMED = true;
  ClipboardDigest last;
  shell->set_clipboard_text("x");
  CaptureStderr();
  emit_clipboard_pulse(shell->app(), last);
  EXPECT_EQ(GetCapturedStderr(), "[memwatch] commit pressure 95% — warned\n");
  EXPECT_EQ(count_events(*shell, "system-memory-pressure"), 1u);
  // The warning disarmed the flag; arming it again keeps later tests in this process independent
  // of this one.
  MEMORY_PRESSURE_ARMED = true;
}

}  // namespace
}  // namespace pelu
