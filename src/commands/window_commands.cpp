#include "commands/window_commands.h"

#include "window_flags.h"

namespace pelu::commands::window {

Answer show_main_window(Call& call) {
  if (!SHOW_MAIN_ON_START.load()) return ok();
  if (auto main = call.app.get_window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
  return ok();
}

}  // namespace pelu::commands::window
