/*
 * Turns window events into the hiding rules of the main panel and flyout and into renewed
 * registration of the global shortcuts. Events enter through one switch, which answers at once or
 * hands the work on: focus losses go to a thread that sleeps and then checks again, other slow
 * work to the async runtime. The process flags and the last resize time are shared with other code
 * and are read afresh at each check. System access goes through WindowPolicyDeps, whose function
 * members must be set, apart from the two routines tested before use.
 */
#include "window_events.h"

#include <array>
#include <cstdio>
#include <thread>

#include "app_use.h"
#include "commands/window_commands.h"
#include "global_shortcut/shortcuts.h"
#include "main_window.h"
#include "runtime/async_runtime.h"
#include "setup.h"
#include "window_flags.h"

namespace pelu {
namespace {

using shell::WindowEventKind;

// Labels whose focus loss hides nothing.
constexpr std::array<std::string_view, 5> kIgnoredFocusLoss = {"sniper", "history", "updater", "settings",
                                                               "screen-translate"};
// The windows whose focus keeps the main panel after the flyout hid.
constexpr std::array<const char*, 7> kFocusTable = {"main",   "settings",         "history", "updater",
                                                    "sniper", "screen-translate", "flyout"};

// A query that fails counts as "no", so a window that cannot answer is treated as neither visible
// nor focused.
bool query_true(const Result<bool>& answer) { return answer.ok() && answer.value(); }

std::uint64_t as_unix_ms(std::int64_t now_ms) { return now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms); }

// The start-up grace of the main panel: the first seconds after LaunchTime.
bool within_startup_grace(shell::App& app, std::int64_t now_ms) {
  auto launch = app.state<LaunchTime>();
  if (!launch) return false;
  std::uint64_t now_seconds = as_unix_ms(now_ms) / 1000;
  // A clock set back before the launch ends the grace; without this test the unsigned subtraction
  // below would wrap to a huge number.
  if (launch->seconds > now_seconds) return false;
  // Works in whole seconds: with a launch at 10, a time of 12.999 s gives 2 and is within the
  // grace, 13.000 s gives 3 and is not.
  return now_seconds - launch->seconds < kStartupGraceSeconds;
}

void register_again(shell::App& app, const std::string& label, const WindowPolicyDeps& deps) {
  // Cleared before the flag is read below: a settings window that goes away while recording would
  // otherwise keep the shortcuts from being registered.
  if (label == "settings") SHORTCUT_RECORDING.store(false);
  bool recording = SHORTCUT_RECORDING.load();
  bool overlay_visible = false;
  if (auto overlay = app.get_window("screen-translate")) overlay_visible = query_true(overlay->is_visible());
  // While a shortcut is being recorded or the translate overlay is visible, nothing is registered.
  // The overlay's own destruction or putting away leads here again.
  if (recording || overlay_visible) return;
  deps.spawn_task(while_app_runs(app, [&app, enable = deps.enable_shortcuts] {
    if (enable) (void)enable(app);
  }));
}

// An overlay whose page did not draw in time went away unseen: the user is
// told in a box of its own, which needs no page.
void tell_not_shown(shell::App& app, const std::string& label) {
  const char* name = label == "sniper" ? "Snipe" : label == "screen-translate" ? "Screen Translate" : nullptr;
  std::string text = name ? std::string("Couldn't open ") + name + ": it did not appear in time. Please try again."
                          : std::string("Couldn't open that window: it did not appear in time. Please try again.");
  // Written before the dialogs are asked for, so a trace remains even when no box can be shown.
  std::fprintf(stderr, "[window] %s: not shown, its page did not draw in time\n", label.c_str());
  auto dialogs = app.dialogs();
  if (!dialogs.ok()) return;
  const std::string& product = app.context().product_name;
  (*dialogs)->message((product.empty() ? std::string("Pelu") : product) + ": could not open", text,
                      [](const Status&) {});
}

void on_focus_lost(shell::App& app, const std::string& label, const WindowPolicyDeps& deps) {
  if (label == "flyout") {
    if (auto flyout = app.get_window(label)) {
      // The delay must not block the event loop, hence the thread. The window pointer and deps are
      // copied into it, but app is only a reference, so it may be used only while the gate's hold
      // is in hand.
      deps.start_thread([&app, gate = app_use_of(app), flyout, deps] {
        deps.sleep(kFlyoutFocusCheckDelay);
        if (auto hold = gate->hold()) check_flyout_focus_loss(app, flyout, deps);
      });
    }
    return;
  }
  for (auto ignored : kIgnoredFocusLoss) {
    if (label == ignored) return;
  }
  if (label == kMainWindowLabel && within_startup_grace(app, deps.now_ms())) return;
  // These guards are tested again after the delay; testing them here saves starting a thread when
  // the answer is already known.
  if (STICKY.load() || KEEP_OPEN.load() || DRAGGING.load()) return;
  if (resized_recently(deps.now_ms())) return;
  auto window = app.get_window(label);
  if (!window) return;
  // Taken now, on the focus loss, so that any show requested during the delay changes the count
  // and calls off the hiding.
  const std::uint64_t shows = window->show_requests();
  if (!query_true(window->is_visible())) return;
  deps.start_thread([&app, gate = app_use_of(app), window, shows, deps] {
    deps.sleep(kMainFocusCheckDelay);
    if (auto hold = gate->hold()) check_main_focus_loss(app, window, shows, deps);
  });
}

void handle(shell::App& app, const std::string& label, const shell::WindowEvent& event, const WindowPolicyDeps& deps) {
  switch (event.kind) {
    case WindowEventKind::Resized:
      // A time before 1970 is stored as 0, which resized_recently reads as no resize at all.
      LAST_RESIZE_MS.exchange(as_unix_ms(deps.now_ms()));
      return;
    case WindowEventKind::CloseRequested:
      // The main panel and the flyout survive a close request. Other windows are not held back
      // here, so their close can go on to Destroyed, where the shortcuts are seen to.
      if (label == kMainWindowLabel) {
        if (auto main = app.get_window(label)) (void)main->hide();
        // Done even if hiding failed: the panel may stay visible, but it is not destroyed.
        event.prevent_close();
      } else if (label == "flyout") {
        event.prevent_close();
        deps.spawn_task(while_app_runs(app, [&app, hide = deps.hide_flyout] {
          if (hide) (void)hide(app);
        }));
      }
      return;
    case WindowEventKind::Destroyed:
      if (label != kMainWindowLabel) register_again(app, label, deps);
      return;
    case WindowEventKind::NotShown:
      tell_not_shown(app, label);
      register_again(app, label, deps);
      return;
    case WindowEventKind::Focused:
      if (event.focused) {
        // Focus gained by any window ends the drag, and with it the block on hiding the panel.
        DRAGGING.store(false);
      } else {
        on_focus_lost(app, label, deps);
      }
      return;
    default:
      return;
  }
}

}  // namespace

WindowPolicyDeps default_window_policy_deps() {
  WindowPolicyDeps deps;
  deps.now_ms = [] {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  };
  deps.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  deps.start_thread = [](std::function<void()> body) {
    // The std::thread constructor throws when the system cannot start one; the exception must not
    // travel up through the event handler.
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::exception& e) {
      // No thread: this focus loss goes unanswered.
      std::fprintf(stderr, "[window] focus check not started: %s\n", e.what());
    }
  };
  deps.spawn_task = [](std::function<void()> task) { async_runtime::post(std::move(task)); };
  deps.enable_shortcuts = global_shortcut::enable_shortcuts;
  deps.hide_flyout = commands::window::hide_flyout;
  return deps;
}

shell::WindowEventHandler make_window_event_handler(WindowPolicyDeps deps) {
  return [deps = std::move(deps)](shell::App& app, const std::string& label, const shell::WindowEvent& event) {
    handle(app, label, event, deps);
  };
}

void handle_window_event(shell::App& app, const std::string& label, const shell::WindowEvent& event) {
  // Built once, on the first event, and kept for the life of the process.
  static const WindowPolicyDeps deps = default_window_policy_deps();
  handle(app, label, event, deps);
}

void handle_window_put_away(shell::App& app, const std::string& label) {
  static const WindowPolicyDeps deps = default_window_policy_deps();
  register_again(app, label, deps);
}

void check_flyout_focus_loss(shell::App& app, const shell::WindowPtr& flyout, const WindowPolicyDeps&) {
  auto focused = flyout->is_focused();
  // An unanswered focus query hides nothing, unlike query_true, where a failure would read as "not
  // focused" and let the hiding go on.
  if (!focused.ok() || focused.value()) return;
  if (!query_true(flyout->is_visible())) return;
  (void)flyout->hide();
  (void)app.emit("flyout-closed", nullptr);
  // Focus that moved to another of these windows is still within the application, so the main
  // panel stays.
  for (const char* label : kFocusTable) {
    if (auto window = app.get_window(label); window && query_true(window->is_focused())) return;
  }
  // The main panel's own check leaves it open when focus went to the flyout. Once the flyout loses
  // focus too, this is the place where the panel is hidden after it.
  auto main = app.get_window(kMainWindowLabel);
  if (!main || !query_true(main->is_visible())) return;
  if (main_should_stay_open()) return;
  (void)main->hide();
}

void check_main_focus_loss(shell::App& app, const shell::WindowPtr& window, std::uint64_t shows_at_focus_loss,
                           const WindowPolicyDeps& deps) {
  bool flyout_focused = false;
  if (auto flyout = app.get_window("flyout")) flyout_focused = query_true(flyout->is_focused());
  // Read again because a pin or a drag may have begun during the delay.
  if (STICKY.load() || KEEP_OPEN.load() || DRAGGING.load()) return;
  if (flyout_focused) return;
  // Also catches a resize that came after the focus loss: lost at 1000 ms, resized at 1100,
  // checked at 1180 gives 80 ms, under the 400 ms guard, so the panel stays.
  if (resized_recently(deps.now_ms())) return;
  if (!query_true(window->is_visible())) return;
  auto focused = window->is_focused();
  // The window stays if it has focus again or if the query fails.
  if (!focused.ok() || focused.value()) return;
  // A show asked since the focus loss (the summon, the tray, a page) wins,
  // even when its focus request has not been granted yet.
  if (window->show_requests() != shows_at_focus_loss) return;
  (void)window->hide();
}

}  // namespace pelu
