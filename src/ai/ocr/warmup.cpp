#include "ai/ocr/warmup.h"

#include <cstdio>
#include <exception>

#include "ai/ocr/engine_slot.h"

namespace pelu::ocr {

void warm_up_ocr_engine(const OcrFolders& folders) {
  try {
    auto engine = get_or_load_ocr_engine(folders);
    if (!engine.ok()) {
      std::fprintf(stderr, "[ocr] warmup failed (first real use will retry): %s\n", engine.error().c_str());
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "[ocr] warmup failed (first real use will retry): %s\n", failure.what());
  } catch (...) {
    std::fputs("[ocr] warmup failed (first real use will retry): unknown failure\n", stderr);
  }
}

void spawn_ocr_warmup(shell::App& app) {
  // A thread that cannot be started is no error: the first real use loads
  // the engine.
  (void)lifecycle_hooks()->start_thread("ocr-warmup", [folders = ocr_folders(app)] { warm_up_ocr_engine(folders); });
}

}  // namespace pelu::ocr
