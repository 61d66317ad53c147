// The OCR engine's warm-up: one load of the shared engine on a detached thread
// "ocr-warmup", so that the first snip or screen translation does not wait
// for it. Called by the setup routine and by the overlays' opening routines;
// returns at once and reports nothing to the caller.
#pragma once

#include "shell/shell.h"

namespace pelu::ocr {

void spawn_ocr_warmup(shell::App& app);

}  // namespace pelu::ocr
