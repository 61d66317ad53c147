// The window registry: one window configuration for each of the six
// secondary windows ("flyout", "sniper", "history", "updater", "settings",
// "screen-translate"), written as JSON option objects and read into the
// shell's `WindowConfig` on the first lookup of the label; and
// `ensure_window`, the one way any module gets or creates a secondary window.
//
// Callers: the window commands, the shortcut handlers, the tray tasks and the
// screen-capture commands. Every function may run on any thread but the
// shell's event loop (ensure_window waits for the loop to create a window).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/shell.h"

namespace pelu {

// Reads a window option object (camelCase keys of the shell's window
// configuration and their dashed aliases) and gives the record `label`.
// Refusals are "WindowConfig '<label>': <reader error>".
Result<shell::WindowConfig> read_window_config(std::string_view label, Json options);
// As read_window_config, for the registry's own constant objects: a refusal
// is a defect of the program and ends it with that message.
shell::WindowConfig build_window_config(std::string_view label, Json options);

// The six option objects, in the order of their keys.
Json flyout_window_options();
Json sniper_window_options();
Json history_window_options();
Json updater_window_options();
Json settings_window_options();
Json screen_translate_window_options();

shell::WindowConfig flyout_window_config();
shell::WindowConfig sniper_window_config();
shell::WindowConfig history_window_config();
shell::WindowConfig updater_window_config();
shell::WindowConfig settings_window_config();
shell::WindowConfig screen_translate_window_config();

// The registry record of `label` (exact bytes), built on its first lookup and
// kept for the life of the process; null for any other label, "main" included.
const shell::WindowConfig* window_config_for(std::string_view label);

// Whether the window with `label` is kept when it is closed, hidden and
// ready for its next use ("sniper", "screen-translate"): each of those
// windows comes on the screen only once its page has drawn
// (shows_when_drawn), and its page shares the main panel's web process.
bool kept_when_closed(std::string_view label);

// Serialises the creation of windows by ensure_window, for all labels.
inline std::mutex WINDOW_CREATION_LOCK;

// The window with `label`, or a new one made from its registry record (hidden)
// with the crash-recovery hook attached. Runs the memory-pressure check for
// every window it returns. A failure is written to standard error and, for a
// registry label, announced with "window-open-failed".
Result<shell::WindowPtr> ensure_window(shell::App& app, const std::string& label);

}  // namespace pelu
