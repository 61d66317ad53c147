// The tray icon and its menu: built once by the setup routine, kept by the
// shell until the process ends. The left click toggles the main panel; the
// five menu items open the settings, the history, the screen-translate
// overlay and the snip overlay, or quit. Handlers run on the event loop and
// only issue requests and spawn tasks.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"
#include "shell/shell.h"

namespace pelu {

inline constexpr const char* kTrayTooltip = "Pelu";

// The window routines the menu runs, each in a task of its own.
struct TrayActions {
  std::function<Status(shell::App&)> open_settings;
  std::function<Status(shell::App&)> open_history;
  std::function<Status(shell::App&)> start_screen_capture_choice;
  std::function<Status(shell::App&)> open_sniper_window;
};
// The routines of the window layer.
TrayActions default_tray_actions();

// The five items in menu order.
std::vector<shell::TrayMenuItem> tray_menu_items();

// Registers the tray with the shell; fails with the shell's error.
Status build_tray(shell::App& app, TrayActions actions = default_tray_actions());

// A left click shows and focuses a hidden "main" and emits "ghost-shown", or
// hides a visible one; every other click is ignored.
void handle_tray_icon_event(shell::App& app, shell::TrayClick click);
// "quit" exits with 0; the four others spawn their routine; other ids: nothing.
void handle_tray_menu_event(shell::App& app, const std::string& item_id, const TrayActions& actions);

}  // namespace pelu
