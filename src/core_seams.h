// Seams of the application core towards modules that have not landed yet.
// Each stands for one named routine of another subsystem and does nothing
// (or answers that it is not available) until that subsystem replaces its body
// with a call of the real routine. Callers: the setup routine, the tray, the
// second-instance handler.
#pragma once

#include "core/result.h"
#include "shell/shell.h"

namespace pelu::seams {

// register_shortcuts_at_startup, run to completion on the calling thread.
void register_shortcuts_at_startup(shell::App& app);
// spawn_ocr_warmup: returns at once.
void spawn_ocr_warmup(shell::App& app);

// Window routines of the window layer.
Status open_settings(shell::App& app);
Status open_history(shell::App& app);
Status start_screen_capture_choice(shell::App& app);
Status open_sniper_window(shell::App& app);
Status hide_flyout(shell::App& app);

}  // namespace pelu::seams
