#include "core_seams.h"

#include "ai/ocr/warmup.h"
#include "commands/window_commands.h"
#include "global_shortcut/shortcuts.h"

namespace pelu::seams {

void register_shortcuts_at_startup(shell::App& app) { global_shortcut::register_shortcuts_at_startup(app); }
void spawn_ocr_warmup(shell::App& app) { ocr::spawn_ocr_warmup(app); }

Status open_settings(shell::App& app) { return commands::window::open_settings(app); }
Status open_history(shell::App& app) { return commands::window::open_history(app); }
Status start_screen_capture_choice(shell::App& app) { return commands::window::start_screen_capture_choice(app); }
Status open_sniper_window(shell::App& app) { return commands::window::open_sniper_window(app); }
Status hide_flyout(shell::App& app) { return commands::window::hide_flyout(app); }

}  // namespace pelu::seams
