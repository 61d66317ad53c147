/*
 * Describes the tray to the shell and turns its two callbacks into window actions. The ids given
 * out by tray_menu_items are the strings handle_tray_menu_event compares, so both must change
 * together. A click on the icon works on the main window directly, while a menu choice other than
 * quit posts its routine as a separate task.
 */
#include "tray.h"

#include "app/app_config.h"
#include "app_use.h"
#include "core_seams.h"
#include "main_window.h"
#include "runtime/async_runtime.h"

namespace pelu {
namespace {

void spawn_routine(shell::App& app, const std::function<Status(shell::App&)>& routine) {
  if (!routine) return;
  // The task holds its own copy of the routine, so it does not depend on the caller's function
  // object; app is held by reference and must outlive the task.
  post_while_app_runs(app, [&app, routine] { (void)routine(app); });
}

}  // namespace

TrayActions default_tray_actions() {
  return {seams::open_settings, seams::open_history, seams::start_screen_capture_choice, seams::open_sniper_window};
}

std::vector<shell::TrayMenuItem> tray_menu_items() {
  return {{"settings", "Settings"},
          {"history", "History"},
          {"capture-screen", "Capture Screen"},
          {"snipe", "Snipe"},
          {"quit", "Quit"}};
}

Status build_tray(shell::App& app, TrayActions actions) {
  shell::TrayConfig config;
  config.tooltip = kTrayTooltip;
  auto icon = app::default_window_icon();
  config.icon_rgba.assign(icon.begin(), icon.end());
  config.icon_width = config.icon_height = app::kWindowIconSize;
  config.menu = tray_menu_items();
  config.show_menu_on_left_click = false;
  config.on_click = handle_tray_icon_event;
  // The callback owns the actions, because it is called after this function has returned.
  config.on_menu_item = [actions = std::move(actions)](shell::App& app, const std::string& id) {
    handle_tray_menu_event(app, id, actions);
  };
  return app.create_tray(std::move(config));
}

void handle_tray_icon_event(shell::App& app, shell::TrayClick click) {
  if (click != shell::TrayClick::Left) return;
  auto main = app.get_window(kMainWindowLabel);
  if (!main) return;
  auto visible = main->is_visible();
  // A failed visibility query counts as hidden, so the click then shows the window.
  if (visible.ok() && visible.value()) {
    (void)main->hide();
    return;
  }
  (void)main->show();
  (void)main->set_focus();
  (void)app.emit("ghost-shown", nullptr);
}

void handle_tray_menu_event(shell::App& app, const std::string& item_id, const TrayActions& actions) {
  if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "settings") {
    spawn_routine(app, actions.open_settings);
  } else if (item_id == "history") {
    spawn_routine(app, actions.open_history);
  } else if (item_id == "capture-screen") {
    spawn_routine(app, actions.start_screen_capture_choice);
  } else if (item_id == "snipe") {
    spawn_routine(app, actions.open_sniper_window);
  }
}

}  // namespace pelu
