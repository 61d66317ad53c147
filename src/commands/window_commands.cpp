#include "commands/window_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "ai/ocr/warmup.h"
#include "logging.h"
#include "main_window.h"
#include "window_events.h"
#include "window_flags.h"
#include "window_registry.h"

namespace pelu::commands::window {

namespace {
constexpr std::string_view kLogTarget = "pelu_lib::commands::window";

Answer from_routine(const Status& status) { return status.ok() ? ok() : fail(status.error()); }

// The window whose page invoked the command.
Result<shell::WindowPtr> calling_window(Call& call) {
  auto window = call.app.get_window(std::string(call.window_label));
  if (!window) return Err{fmt::format("window not found: {}", call.window_label)};
  return window;
}

bool query_true(const Result<bool>& answer) { return answer.ok() && answer.value(); }

void show_and_focus(shell::Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

// One overlay at a time: the one asked for last replaces the other, which
// is put away first. The openings go one after the other.
std::mutex OVERLAY_OPENING;

void put_away_if_shown(shell::App& app, const char* label) {
  if (auto other = app.get_window(label); other && query_true(other->is_visible())) {
    (void)put_away_window(app, *other);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening routines

// The overlays are kept between uses, so the event that starts a page's
// fresh state goes before the show: the window, seen only once its page has
// drawn (shows_when_drawn), then shows that state and never the last one.
Status open_sniper_window(shell::App& app) {
  auto window = ensure_window(app, "sniper");
  if (!window.ok()) return Err{window.take_error()};
  std::lock_guard opening(OVERLAY_OPENING);
  put_away_if_shown(app, "screen-translate");
  // The panel goes before the sniper comes, unless it stays open (where it
  // would not hide on losing the focus either): the sniper shows the screen
  // beneath it, as a picture taken before it maps where no compositing
  // manager runs, and the panel is not to be part of it nor snipped.
  if (!main_should_stay_open()) {
    if (auto main = app.get_window(kMainWindowLabel); main && query_true(main->is_visible())) (void)main->hide();
  }
  (void)app.emit("snipe-start", nullptr);
  show_and_focus(**window);
  ocr::spawn_ocr_warmup(app);
  return {};
}

Status start_screen_capture_choice(shell::App& app) {
  auto window = ensure_window(app, "screen-translate");
  if (!window.ok()) return Err{window.take_error()};
  std::lock_guard opening(OVERLAY_OPENING);
  put_away_if_shown(app, "sniper");
  if (auto main = app.get_window(kMainWindowLabel)) (void)main->hide();
  (void)app.emit("screen-capture-choice-start", nullptr);
  show_and_focus(**window);
  ocr::spawn_ocr_warmup(app);
  return {};
}

Status put_away_window(shell::App& app, shell::Window& window) {
  if (!kept_when_closed(window.label())) return window.destroy();
  Status hidden = window.hide();
  if (hidden.ok()) handle_window_put_away(app, window.label());
  return hidden;
}

void ready_overlays_ahead(shell::App& app) {
  for (const char* label : {"sniper", "screen-translate"}) {
    if (!app.get_window(label)) (void)ensure_window(app, label);
  }
}

Status open_history(shell::App& app) {
  auto window = ensure_window(app, "history");
  if (!window.ok()) return Err{window.take_error()};
  show_and_focus(**window);
  return {};
}

Status open_settings(shell::App& app) {
  auto window = ensure_window(app, "settings");
  if (!window.ok()) return Err{window.take_error()};
  show_and_focus(**window);
  return {};
}

Answer start_snipe(Call& call) { return from_routine(open_sniper_window(call.app)); }

Answer choose_snipe_capture(Call& call) {
  auto caller = calling_window(call);
  if (!caller.ok()) return fail(caller.take_error());
  (void)(*caller)->hide();
  return from_routine(open_sniper_window(call.app));
}

Answer start_screen_capture_choice_command(Call& call) { return from_routine(start_screen_capture_choice(call.app)); }
Answer open_history_command(Call& call) { return from_routine(open_history(call.app)); }
Answer open_settings_command(Call& call) { return from_routine(open_settings(call.app)); }

Answer open_updater(Call& call) {
  auto window = ensure_window(call.app, "updater");
  // The hides and the show in one turn of the event loop, so that the panel's
  // own show at load (show_main_window) comes before both or after both.
  call.app.run_on_main([&] {
    for (const char* label : {"main", "settings", "history"}) {
      if (auto other = call.app.get_window(label)) (void)other->hide();
    }
    if (window.ok()) show_and_focus(**window);
  });
  if (!window.ok()) return fail(window.take_error());
  (void)call.app.emit("trigger-update-check", nullptr);
  return ok();
}

// ---------------------------------------------------------------------------
// Main-panel flags

Answer start_drag(Call& call) {
  auto caller = calling_window(call);
  if (!caller.ok()) return fail(caller.take_error());
  DRAGGING.store(true);
  if (Status dragging = (*caller)->start_dragging(); !dragging.ok()) {
    DRAGGING.store(false);
    return fail(dragging.error());
  }
  return ok();
}

Answer get_sticky_state(Call&) { return ok(STICKY.load()); }

// One atomic flip: two toggles at the same time give two flips.
Answer toggle_sticky(Call&) {
  bool was = STICKY.load();
  while (!STICKY.compare_exchange_weak(was, !was)) {
  }
  return ok(!was);
}

Answer begin_shortcut_recording(Call&) {
  SHORTCUT_RECORDING.store(true);
  return ok();
}

Answer end_shortcut_recording(Call&) {
  SHORTCUT_RECORDING.store(false);
  return ok();
}

// ---------------------------------------------------------------------------
// The calling window, the main panel at start and the application

namespace {

Answer show_main_at_start(Call& call) {
  if (!await_show_main_on_start()) {
    logging::info(kLogTarget, "main window left hidden: started with --minimized");
    return ok();
  }
  auto main = call.app.get_window(kMainWindowLabel);
  if (!main) return ok();
  // The updater hides the panel when it opens (open_updater); the panel's
  // show at load, which may come later, leaves it above.
  bool updater_open = false;
  Status shown = Err{std::string("the event loop has ended")};
  call.app.run_on_main([&] {
    auto updater = call.app.get_window("updater");
    updater_open = updater && query_true(updater->is_visible());
    if (updater_open) return;
    shown = main->show();
    (void)main->set_focus();
  });
  if (updater_open) {
    logging::info(kLogTarget, "main window left hidden: the updater is open");
    return ok();
  }
  if (!shown.ok()) {
    logging::warn(kLogTarget, "main window could not be shown", {{"error", shown.error()}});
    return ok();
  }
  logging::info(kLogTarget, "main window shown at the page's request");
  return ok();
}

}  // namespace

Answer show_main_window(Call& call) {
  Answer answer = show_main_at_start(call);
  // The panel's page has drawn and the panel is shown: the overlays' windows
  // and pages are made now, hidden, so that the first snip or capture choice
  // finds them ready.
  ready_overlays_ahead(call.app);
  return answer;
}

Answer hide_window(Call& call) {
  auto caller = calling_window(call);
  if (!caller.ok()) return fail(caller.take_error());
  STICKY.store(false);
  DRAGGING.store(false);
  return from_status((*caller)->hide());
}

Answer minimize_window(Call& call) {
  auto caller = calling_window(call);
  if (!caller.ok()) return fail(caller.take_error());
  return from_status((*caller)->minimize());
}

Answer close_window(Call& call) {
  auto caller = calling_window(call);
  if (!caller.ok()) return fail(caller.take_error());
  return from_status(put_away_window(call.app, **caller));
}

// The shell ends its loop, writes the settings, lets go of the single-instance
// socket and only then starts the program anew; the reply never reaches the
// page, whose loop has ended by then.
Answer restart_app(Call& call) {
  call.app.restart();
  return ok();
}

// ---------------------------------------------------------------------------
// The flyout

shell::PhysicalPosition place_flyout(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                     const std::optional<shell::PhysicalRect>& monitor) {
  if (!monitor) return {x, y};
  // 64-bit edges: a monitor far out or a huge flyout cannot overflow.
  auto fit = [](std::int64_t at, std::int64_t start, std::int64_t extent, std::int64_t size) {
    std::int64_t limit = std::max(start, start + extent - size);
    return at < start ? start : at < limit ? at : limit;
  };
  std::int64_t left = fit(x, monitor->position.x, monitor->size.width, width);
  std::int64_t top = fit(y, monitor->position.y, monitor->size.height, height);
  // Both lie between the monitor's edge and the request, so they fit 32 bits.
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

Answer show_flyout(Call& call) {
  Args args(call);
  std::int32_t x = args.int32("x");
  std::int32_t y = args.int32("y");
  std::uint32_t width = args.uint32("width");
  std::uint32_t height = args.uint32("height");
  Json payload = args.any("payload");
  if (!args.ok()) return args.error();

  auto window = ensure_window(call.app, "flyout");
  if (!window.ok()) return fail(window.take_error());
  shell::Window& flyout = **window;

  std::optional<shell::PhysicalRect> area;
  auto found = call.app.monitor_from_point(x, y);
  if (found.ok() && *found) {
    area = (*found)->area;
  } else if (auto primary = call.app.primary_monitor(); primary.ok() && *primary) {
    area = (*primary)->area;
  }
  shell::PhysicalPosition position = place_flyout(x, y, width, height, area);

  if (Status sized = flyout.set_size({width, height}); !sized.ok()) return fail(sized.error());
  if (Status placed = flyout.set_position(position); !placed.ok()) return fail(placed.error());
  {
    std::lock_guard lock(FLYOUT_CONTENT.mutex);
    FLYOUT_CONTENT.content = std::move(payload);
  }
  show_and_focus(flyout);
  {
    std::lock_guard lock(FLYOUT_CONTENT.mutex);
    if (FLYOUT_CONTENT.content) (void)call.app.emit_to("flyout", "flyout-content", *FLYOUT_CONTENT.content);
  }
  return ok();
}

Answer get_flyout_content(Call&) {
  std::lock_guard lock(FLYOUT_CONTENT.mutex);
  return ok(FLYOUT_CONTENT.content.value_or(Json()));
}

Status hide_flyout(shell::App& app) {
  if (auto flyout = app.get_window("flyout")) (void)flyout->hide();
  {
    std::lock_guard lock(FLYOUT_CONTENT.mutex);
    FLYOUT_CONTENT.content.reset();
  }
  (void)app.emit("flyout-closed", nullptr);
  return {};
}

Answer hide_flyout_command(Call& call) { return from_routine(hide_flyout(call.app)); }

}  // namespace pelu::commands::window
