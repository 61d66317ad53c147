/*
 * Looks the window up anew on each call, keeping no handle.
 */
#include "main_window.h"

namespace pelu {

void set_main_always_on_top(shell::App& app, bool on_top) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  (void)window->set_always_on_top(on_top);
}

}  // namespace pelu
