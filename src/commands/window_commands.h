// The window commands: opening the secondary windows (sniper, screen-translate
// capture choice, history, settings, updater), the main panel's pin, drag and
// shortcut-recording flags, the calling window's hide, minimise and close, the
// main panel's showing at start, the restart, and the flyout with its content
// slot `FLYOUT_CONTENT`.
//
// The commands are listed in command_table.cpp; the opening routines and
// hide_flyout are also run by the tray, the shortcut handlers and the
// window-event policy, always on a worker thread (never on the event loop).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/shell.h"

namespace pelu::commands::window {

// ---------------------------------------------------------------------------
// Opening routines: each ends with the error text of ensure_window or success.

// The sniper overlay; the main panel, unless it stays open (pinned, kept
// open), is hidden before it. "snipe-start" goes out before the show.
Status open_sniper_window(shell::App& app);
// The screen-translate overlay's capture choice; "screen-capture-choice-start"
// goes out before the show.
Status start_screen_capture_choice(shell::App& app);
// Closes a window without a close request: a kept overlay (kept_when_closed)
// is hidden, and the shortcuts come back as when a secondary window is
// destroyed (handle_window_put_away); any other window is destroyed.
Status put_away_window(shell::App& app, shell::Window& window);
// Makes the kept overlays' windows, hidden (those already made stay as they
// are).
void ready_overlays_ahead(shell::App& app);
Status open_history(shell::App& app);
Status open_settings(shell::App& app);

Answer start_snipe(Call& call);
Answer choose_snipe_capture(Call& call);
Answer start_screen_capture_choice_command(Call& call);
Answer open_history_command(Call& call);
Answer open_settings_command(Call& call);
Answer open_updater(Call& call);

// ---------------------------------------------------------------------------
// Main-panel flags.

Answer start_drag(Call& call);
Answer get_sticky_state(Call& call);
Answer toggle_sticky(Call& call);
Answer begin_shortcut_recording(Call& call);
Answer end_shortcut_recording(Call& call);

// ---------------------------------------------------------------------------
// The calling window, the main panel at start and the application.

// Shows and focuses "main" when SHOW_MAIN_ON_START is set; answers null.
// Served only once the setup routine has written that flag. The panel's page
// asks once it has drawn, so the overlays are readied ahead from here.
Answer show_main_window(Call& call);
Answer hide_window(Call& call);
Answer minimize_window(Call& call);
Answer close_window(Call& call);
Answer restart_app(Call& call);

// ---------------------------------------------------------------------------
// The flyout.

// The request of the last show_flyout, kept until hide_flyout empties it.
struct FlyoutSlot {
  std::mutex mutex;
  std::optional<Json> content;
};
inline FlyoutSlot FLYOUT_CONTENT;

// Where a flyout of `width` by `height` requested at (x, y) is placed on a
// monitor whose full area is `monitor`: moved back inside its right and
// bottom edges, then to its left and top edges; unchanged without a monitor.
shell::PhysicalPosition place_flyout(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                     const std::optional<shell::PhysicalRect>& monitor);

Answer show_flyout(Call& call);
Answer get_flyout_content(Call& call);
Answer hide_flyout_command(Call& call);
// Hides "flyout" when it exists, empties the slot, emits "flyout-closed".
Status hide_flyout(shell::App& app);

}  // namespace pelu::commands::window
