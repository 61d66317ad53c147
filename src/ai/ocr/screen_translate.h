// The recognition driver of the capture commands: `recognize_with_local_engine`
// is the one way a local-engine recognition starts (the local OCR job on the
// blocking pool, awaited), and `run_screen_translate` is the last stage of a
// screen translation (recognition, backdrop colours, offset to screen
// coordinates, paragraphs, the segments event). Callers: the snip command and
// the screen-translate capture commands, on async worker threads; the OCR
// itself never runs there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/ocr/capture_image.h"
#include "ai/ocr/segment.h"
#include "core/result.h"

namespace pelu::shell {
class App;
}

namespace pelu::ocr {

// The recognition that the blocking pool runs for an image. The program uses
// `run_local_ocr_job`; a test keeps its own as managed state of the app.
struct LocalRecognizer {
  std::function<Result<std::vector<OcrSegment>>(shell::App&, const CaptureImage&)> run;
};

// Runs the local recognition of `image` as one numbered job on the blocking
// pool and waits for it: the segments in capture pixels (no `bg`), the job's
// error text, or the pool's join-error text when the job ended without one.
Result<std::vector<OcrSegment>> recognize_with_local_engine(shell::App& app,
                                                            std::shared_ptr<const CaptureImage> image);

// Recognises `image`, reports a failure with "screen-translate-source-error"
// (`source_lang`), samples every line's backdrop colour in capture pixels, moves
// the boxes by (dx, dy) to screen coordinates, groups them into paragraphs
// and emits exactly one "screen-translate-segments". Never fails.
void run_screen_translate(shell::App& app, CaptureImage image, std::string source_lang, float dx, float dy);

}  // namespace pelu::ocr
