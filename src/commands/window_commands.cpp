#include "commands/window_commands.h"

#include "logging.h"
#include "window_flags.h"

namespace pelu::commands::window {

namespace {
constexpr std::string_view kLogTarget = "pelu_lib::commands::window";
}  // namespace

Answer show_main_window(Call& call) {
  if (!SHOW_MAIN_ON_START.load()) {
    logging::info(kLogTarget, "main window left hidden: started with --minimized");
    return ok();
  }
  auto main = call.app.get_window("main");
  if (!main) return ok();
  if (Status shown = main->show(); !shown.ok()) {
    logging::warn(kLogTarget, "main window could not be shown", {{"error", shown.error()}});
    return ok();
  }
  (void)main->set_focus();
  logging::info(kLogTarget, "main window shown at the page's request");
  return ok();
}

}  // namespace pelu::commands::window
