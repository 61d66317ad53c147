#include "ai/ocr/warmup.h"

namespace pelu::ocr {

// Starts the engine warm-up (the OCR service fills this in).
void spawn_ocr_warmup(shell::App&) {}

}  // namespace pelu::ocr
