// The window-event policy: closing the main panel hides it, closing the
// flyout runs hide_flyout, the flyout and the main panel hide themselves
// shortly after losing focus (with their guards: pinned, kept open, dragging,
// just resized, focus gone to the flyout, the start-up grace, shown again
// since the focus loss), every resize is recorded in LAST_RESIZE_MS, the
// global shortcuts are registered again when a secondary window is destroyed,
// and an overlay that went unseen (its page did not draw in time) is said in
// a message box, the shortcuts registered again.
//
// The run routine installs `handle_window_event` as the shell's handler of
// every window's events; it runs on the event loop and never sleeps. The two
// delayed checks run once each on a short-lived thread of their own, which
// waits out the delay and then checks inside a hold of the application's gate
// (app_use.h), as do the tasks the policy posts: the run routine's end waits
// for a check under way, and one whose delay ends later leaves the
// application alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "shell/shell.h"

namespace pelu {

inline constexpr std::chrono::milliseconds kFlyoutFocusCheckDelay{50};
inline constexpr std::chrono::milliseconds kMainFocusCheckDelay{180};
inline constexpr std::uint64_t kStartupGraceSeconds = 3;

// What the policy needs of the system; tests give a fake clock and threads.
struct WindowPolicyDeps {
  // Wall-clock Unix milliseconds; negative before 1970.
  std::function<std::int64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts `body` on a thread of its own, not joined.
  std::function<void(std::function<void()> body)> start_thread;
  // Starts `task` on the async runtime.
  std::function<void(std::function<void()> task)> spawn_task;
  // Registers the three shortcuts from the settings (enable_shortcuts).
  std::function<Status(shell::App&)> enable_shortcuts;
  // Hides the flyout, empties its slot, emits "flyout-closed" (hide_flyout).
  std::function<Status(shell::App&)> hide_flyout;
};

// The system's clock, threads, runtime and routines.
WindowPolicyDeps default_window_policy_deps();

// The handler with the given dependencies.
shell::WindowEventHandler make_window_event_handler(WindowPolicyDeps deps);

// The handler with the default dependencies.
void handle_window_event(shell::App& app, const std::string& label, const shell::WindowEvent& event);

// A kept overlay put away in place of its destruction (put_away_window): the
// shortcuts are registered again as when a secondary window is destroyed.
void handle_window_put_away(shell::App& app, const std::string& label);

// The two delayed checks, run by their threads once the delay has passed.
// The main check is given the window's show count at the focus loss, and
// hides nothing once another show has been asked of the window.
void check_flyout_focus_loss(shell::App& app, const shell::WindowPtr& flyout, const WindowPolicyDeps& deps);
void check_main_focus_loss(shell::App& app, const shell::WindowPtr& window, std::uint64_t shows_at_focus_loss,
                           const WindowPolicyDeps& deps);

}  // namespace pelu
