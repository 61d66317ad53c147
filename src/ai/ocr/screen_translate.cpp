/*
 * Runs recognition on the blocking pool while the calling thread waits, then takes the segments
 * through colour sampling, shifting and grouping to the closing event. The job and the later
 * sampling share one read-only image. A failed recognition is reported and carries on with an
 * empty list, so the closing event still goes out.
 */
#include "ai/ocr/screen_translate.h"

#include <cmath>

#include "ai/ocr/backdrop.h"
#include "ai/ocr/local_job.h"
#include "ai/ocr/paragraph.h"
#include "ai/ocr/screen_translate_events.h"
#include "runtime/async_runtime.h"
#include "shell/shell.h"

namespace pelu::ocr {

Result<std::vector<OcrSegment>> recognize_with_local_engine(shell::App& app,
                                                            std::shared_ptr<const CaptureImage> image) {
  auto recognizer = app.state<LocalRecognizer>();
  auto job = async_runtime::spawn_blocking_job([&app, recognizer, image = std::move(image)]() mutable {
    auto segments = recognizer && recognizer->run ? recognizer->run(app, *image) : run_local_ocr_job(app, *image);
    image.reset();
    return segments;
  });
  auto joined = job.join();
  // Only a join failure is turned into an error here; recognition's own error travels inside the
  // joined value.
  if (!joined.ok()) return Err{joined.take_error()};
  return std::move(joined).value();
}

void run_screen_translate(shell::App& app, CaptureImage image, std::string source_lang, float dx, float dy) {
  auto shared = std::make_shared<const CaptureImage>(std::move(image));
  auto recognized = recognize_with_local_engine(app, shared);
  std::vector<OcrSegment> segments;
  if (recognized.ok()) {
    segments = std::move(recognized).value();
  } else {
    emit_screen_translate_source_error(app, source_lang, recognized.error());
  }
  // Sampling looks up capture pixels, so it must precede the shift: with dx 100, a box at x 20
  // would be sampled at 120.
  for (auto& segment : segments) segment.bg = sample_backdrop_color(*shared, segment.bbox);
  // A NaN offset counts as not 0.
  if (!(dx == 0.0f) || !(dy == 0.0f)) {
    for (auto& segment : segments) {
      segment.bbox.x += dx;
      segment.bbox.y += dy;
    }
  }
  emit_screen_translate_segments(app, group_paragraphs(std::move(segments)));
}

}  // namespace pelu::ocr
