/*
 * Turns a captured image of four bytes per pixel into text segments by one run of the shared
 * engine. The pixels are copied first, then the engine is fetched, locked, run and timed; the lock
 * is released before the use is recorded and the items become segments. Failures come back as
 * error text, and exceptions are caught at two levels: close around the recognition, and around
 * the whole job.
 */
#include "ai/ocr/local_job.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "ai/ocr/engine_slot.h"
#include "core/text.h"
#include "ocr_engine/cancel.h"

namespace pelu::ocr {
namespace {

// Applied after the parts of a stage are summed, so rounding happens once: three parts of 1.4 ms
// make 4.2 and print as 4, where rounding each part would print 3.
long long whole_ms(double ms) { return std::llround(ms); }

// Every image of this job is a screen capture, from a small snip to a whole
// work area: the engine reads it as the capture roads ask (see
// ocr_engine::kCaptureRoad).
constexpr ocr_engine::OcrRunOptions kCaptureRun = ocr_engine::kCaptureRoad;

ocr_engine::OcrResult<ocr_engine::OcrOutput> run_guarded(const OcrLoaderHooks& hooks,
                                                         const ocr_engine::OcrEngine& engine,
                                                         const ocr_engine::RgbImage& image) {
  // A failure thrown by the recognition is answered as its text: it must not
  // unwind through the engine lock and leave it marked.
  auto token = ocr_engine::make_cancel_token();
  try {
    return hooks.run_ocr(engine, image, *token, kCaptureRun);
  } catch (const std::exception& failure) {
    return ocr_engine::OcrError::message(failure.what());
  } catch (...) {
    return ocr_engine::OcrError::message("unknown failure inside the recognition");
  }
}

Result<std::vector<OcrSegment>> run_job(shell::App& app, const CaptureImage& image) {
  // rgb_working_copy reads four bytes for each pixel without a bounds check of its own, so the
  // size has to be settled before it runs.
  if (!covers_all_pixels(image)) return Err{"capture image holds fewer bytes than its size"};
  const ocr_engine::RgbImage rgb = rgb_working_copy(image);

  auto engine = get_or_load_ocr_engine(app);
  if (!engine.ok()) return Err{engine.take_error()};
  // This counted reference keeps the engine alive through the run even if the unload watcher
  // empties the slot meanwhile.
  const SharedOcrEngine cell = std::move(engine).value();
  const auto hooks = loader_hooks();

  ocr_engine::OcrOutput output;
  {
    PoisonGuard guard(cell->lock);
    if (guard.poisoned()) return Err{"engine lock: " + std::string(kPoisonedLockText)};
    auto ran = run_guarded(*hooks, cell->engine, rgb);
    if (!ran.ok()) return Err{"run_image: " + ran.error().plain()};
    output = std::move(ran).value();
    const std::string line = ocr_timing_line(image.width, image.height, output) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  // Reached only after a successful run, with the engine lock already released by the end of the
  // block above.
  touch_ocr_engine();
  return segments_from_items(std::move(output.items));
}

}  // namespace

ocr_engine::RgbImage rgb_working_copy(const CaptureImage& image) {
  ocr_engine::RgbImage rgb;
  rgb.width = image.width;
  rgb.height = image.height;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  rgb.pixels.resize(count * 3);
  const std::uint8_t* from = image.pixels.data();
  std::uint8_t* to = rgb.pixels.data();
  // Source and target advance at different steps: a 2x1 image reads 8 bytes and writes 6, skipping
  // byte 3 of each pixel.
  for (std::size_t i = 0; i < count; ++i, from += 4, to += 3) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
  }
  return rgb;
}

std::string ocr_timing_line(std::uint32_t width, std::uint32_t height, const ocr_engine::OcrOutput& output) {
  const auto& t = output.timings;
  const double det = t.det_preprocess_ms + t.det_inference_ms + t.det_postprocess_ms;
  const double cls = t.cls_preprocess_ms + t.cls_inference_ms + t.cls_postprocess_ms;
  const double rec = t.rec_preprocess_ms + t.rec_inference_ms + t.rec_postprocess_ms;
  char line[256];
  std::snprintf(line, sizeof(line), "[ocr-timing] %ux%u det=%lldms cls=%lldms rec=%lldms total=%lldms lines=%zu",
                width, height, whole_ms(det), whole_ms(cls), whole_ms(rec), whole_ms(t.total_ms),
                output.items.size());
  return line;
}

std::vector<OcrSegment> segments_from_items(std::vector<ocr_engine::OcrTextItem> items) {
  std::vector<OcrSegment> segments;
  segments.reserve(items.size());
  for (ocr_engine::OcrTextItem& item : items) {
    if (text::is_blank(item.text) || item.score < 0.5f) continue;
    // The box is a list of corners that may be tilted, so the segment gets the upright rectangle
    // around them. Corners (10,20), (110,22), (110,52), (10,50) give x 10, y 20, width 100 and
    // height 32, and that height also serves as the line height.
    float min_x = item.box[0].x, max_x = item.box[0].x, min_y = item.box[0].y, max_y = item.box[0].y;
    for (const auto& corner : item.box) {
      min_x = std::fmin(min_x, corner.x);
      max_x = std::fmax(max_x, corner.x);
      min_y = std::fmin(min_y, corner.y);
      max_y = std::fmax(max_y, corner.y);
    }
    const float width = max_x - min_x;
    const float height = max_y - min_y;
    if (width <= 0 || height <= 0) continue;
    OcrSegment segment;
    segment.text = std::move(item.text);
    segment.bbox = {min_x, min_y, width, height};
    segment.lineHeight = height;
    segment.confidence = item.score;
    segment.source = kSourceLocal;
    segments.push_back(std::move(segment));
  }
  return segments;
}

Result<std::vector<OcrSegment>> run_local_ocr_job(shell::App& app, const CaptureImage& image) {
  try {
    // Covers what run_guarded does not wrap, such as a failed allocation while the pixels are
    // copied.
    return run_job(app, image);
  } catch (const std::exception& failure) {
    return Err{std::string("local OCR job failed: ") + failure.what()};
  } catch (...) {
    return Err{"local OCR job failed: unknown failure"};
  }
}

}  // namespace pelu::ocr
