// Requests to the main panel (window "main") that more than one module makes:
// its always-on-top state. Called by the setup routine and by
// save_ghost_always_on_top; any thread.
#pragma once

#include "shell/shell.h"

namespace pelu {

inline constexpr const char* kMainWindowLabel = "main";

// Sets or clears the always-on-top state of window "main". Does nothing when
// the window does not exist; a failed request is ignored.
void set_main_always_on_top(shell::App& app, bool on_top);

}  // namespace pelu
