/*
 * Checks the reaction to a failed web view process: a render failure reloads the page, at most
 * once in 30 seconds for a window label, and other kinds are only logged. The Recovery tests call
 * on_webview_process_failed with a fake view, their own guard and a clock moved by hand. The
 * RecoveryHook tests go through attach_webview_recovery on a headless shell instead.
 */
#include "webview_recovery.h"

#include <gtest/gtest.h>

#include "support/core_fakes.h"

namespace pelu {
namespace {

using shell::WebViewFailureKind;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using namespace std::chrono_literals;

struct Recovery : ::testing::Test {
  ReloadGuard guard;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  // Reads now at each call, so adding to now moves time for the handler without waiting.
  MonotonicClock clock = [this] { return now; };

  std::string fail(const std::string& label, WebViewFailureKind kind, testing::FakeWebView& view) {
    CaptureStderr();
    on_webview_process_failed(label, kind, view, guard, clock);
    return GetCapturedStderr();
  }
};

TEST_F(Recovery, RenderExitReloadsOnceIn30SecondsPerLabel) {
  testing::FakeWebView main, settings;
  EXPECT_EQ(fail("main", WebViewFailureKind::RenderProcessExited, main),
            "[webview-recovery] main: kind=RENDER_PROCESS_EXITED -> reload\n");
  now += 10s;
  EXPECT_EQ(fail("main", WebViewFailureKind::RenderProcessExited, main),
            "[webview-recovery] main: kind=RENDER_PROCESS_EXITED -> reload suppressed (crash-loop guard)\n");
  // The guard is per label.
  EXPECT_EQ(fail("settings", WebViewFailureKind::FrameRenderProcessExited, settings),
            "[webview-recovery] settings: kind=FRAME_RENDER_PROCESS_EXITED -> reload\n");
  // Now 10 s + 19.999 s = 29.999 s after the reload, so it is still suppressed. The frame kind
  // counts against the same limit as the full render exit.
  now += 20s - 1ms;
  fail("main", WebViewFailureKind::FrameRenderProcessExited, main);
  EXPECT_EQ(main.reloads, 1);
  // Only 20 s have passed since the suppressed failure at 10 s, yet this one reloads: suppressed
  // failures do not extend the wait.
  now += 1ms;  // exactly 30 s after the reload
  fail("main", WebViewFailureKind::RenderProcessExited, main);
  EXPECT_EQ(main.reloads, 2);
  EXPECT_EQ(settings.reloads, 1);
}

TEST_F(Recovery, OtherKindsAreOnlyLogged) {
  testing::FakeWebView view;
  struct Case {
    int kind;
    const char* name;
  };
  // The numbers are cast to the enum so that a value without a name can be tried: 12 gives
  // "UNMAPPED", while 9 is a kind named "UNKNOWN".
  for (auto [kind, name] : std::vector<Case>{{0, "BROWSER_PROCESS_EXITED"},
                                             {2, "RENDER_PROCESS_UNRESPONSIVE"},
                                             {6, "GPU_PROCESS_EXITED"},
                                             {9, "UNKNOWN"},
                                             {12, "UNMAPPED"}}) {
    EXPECT_EQ(fail("main", static_cast<WebViewFailureKind>(kind), view),
              std::string("[webview-recovery] main: kind=") + name + " -> log-only\n");
  }
  EXPECT_EQ(view.reloads, 0);
  // A logged failure stores no reload time, so it cannot hold back the reload for a later render
  // exit.
  EXPECT_TRUE(guard.last_reload.empty());
}

TEST_F(Recovery, FailedReloadDoesNotArmTheGuard) {
  testing::FakeWebView view;
  view.reload_failure = "no page";
  EXPECT_EQ(fail("main", WebViewFailureKind::RenderProcessExited, view),
            "[webview-recovery] main: Reload() failed: no page\n");
  view.reload_failure.reset();
  // Far less than 30 s, so this reload goes through only because the failed one left no time in
  // the guard.
  now += 1s;
  fail("main", WebViewFailureKind::RenderProcessExited, view);
  EXPECT_EQ(view.reloads, 1);
}

TEST_F(Recovery, GuardFollowsTheLabelAcrossWindows) {
  testing::FakeWebView first, second;
  fail("settings", WebViewFailureKind::RenderProcessExited, first);
  now += 5s;
  fail("settings", WebViewFailureKind::RenderProcessExited, second);  // a new window, same label
  // The second view was never reloaded itself; the time stored under "settings" 5 s earlier blocks
  // it.
  EXPECT_EQ(second.reloads, 0);
}

TEST(RecoveryHook, AttachedHookReloadsTheWindowsPage) {
  // A label of its own: the process-wide map outlives this test.
  auto shell = testing::core_shell({}, {}, /*with_main=*/false);
  ASSERT_TRUE(shell->start().ok());
  shell::WindowConfig config;
  config.label = "recovery-hook-test";
  auto window = shell->app().create_window(config);
  ASSERT_TRUE(window.ok());
  CaptureStderr();
  attach_webview_recovery(*window.value());
  EXPECT_EQ(GetCapturedStderr(), "[webview-recovery] hook attached: recovery-hook-test\n");
  CaptureStderr();
  // The hook takes no clock from the test, so these calls count on running within 30 s. The first
  // is only logged, the second reloads and the third is suppressed.
  shell->fail_webview("recovery-hook-test", WebViewFailureKind::GpuProcessExited);
  shell->fail_webview("recovery-hook-test", WebViewFailureKind::RenderProcessExited);
  shell->fail_webview("recovery-hook-test", WebViewFailureKind::RenderProcessExited);
  std::string lines = GetCapturedStderr();
  EXPECT_EQ(shell->records_of("webview.reload").size(), 1u) << lines;
}

TEST(RecoveryHook, RequestThatCannotBeMadeIsReported) {
  auto shell = testing::core_shell({}, {}, /*with_main=*/false);
  ASSERT_TRUE(shell->start().ok());
  shell::WindowConfig config;
  config.label = "recovery-gone";
  auto window = shell->app().create_window(config);
  ASSERT_TRUE(window.ok());
  // The handle stays valid after destroy(), so the label can still be read for the message while
  // the request itself fails.
  ASSERT_TRUE(window.value()->destroy().ok());
  CaptureStderr();
  attach_webview_recovery(*window.value());
  EXPECT_EQ(GetCapturedStderr(), "[webview-recovery] recovery-gone: with_webview dispatch failed: window destroyed\n");
}

}  // namespace
}  // namespace pelu
