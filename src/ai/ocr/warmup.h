// OCR warm-up: loads the local OCR engine ahead of use on a detached thread
// "ocr-warmup", so that a snip or a screen translation does not wait for the
// load. Callers: the setup routine, the commands that open the sniper and
// screen-translate overlays, and the screen-translate capture commands; every
// call starts its own thread (the loader builds at most once at a time).
#pragma once

namespace pelu::shell {
class App;
}

namespace pelu::ocr {

void spawn_ocr_warmup(shell::App& app);

// The body of one "ocr-warmup" thread: one engine request; a failure is
// printed as "[ocr] warmup failed (first real use will retry): {}". The
// thread's copy of the application handle is the folders it needs.
struct OcrFolders;
void warm_up_ocr_engine(const OcrFolders& folders);

}  // namespace pelu::ocr
