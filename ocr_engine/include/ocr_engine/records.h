// The records that the stages of one OCR run hand to one another and to the
// caller of `run_ocr`: the RGB image, the text box, the crop, the detection
// and recognition results, the recognised line, the run's output and the
// stage timings with their clock rule. Plain data; every record belongs to the
// run that made it, and only the `OcrOutput` outlives it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ocr_engine {

// 8-bit RGB, rows from the top with no gap, three bytes a pixel (R, G, B).
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes
};

// A point in pixels, x to the right, y downwards.
struct OcrPoint {
  float x = 0;
  float y = 0;
};

// Four corners: upper-left, upper-right, lower-right, lower-left.
using OcrQuad = std::array<OcrPoint, 4>;
using TextBox = OcrQuad;

// The text region of one box, at least 1 by 1 pixel.
using TextCrop = RgbImage;

// Thirteen durations in milliseconds; a stage fills its own fields and the
// run adds the stages' records field by field.
struct StageTimings {
  double prepare_ms = 0;
  double det_preprocess_ms = 0;
  double det_inference_ms = 0;
  double det_postprocess_ms = 0;
  double crop_ms = 0;
  double cls_preprocess_ms = 0;
  double cls_inference_ms = 0;
  double cls_postprocess_ms = 0;
  double rec_preprocess_ms = 0;
  double rec_inference_ms = 0;
  double rec_postprocess_ms = 0;
  double assemble_ms = 0;
  double total_ms = 0;

  StageTimings& operator+=(const StageTimings& other);
};

using OcrClock = std::chrono::steady_clock;

// (whole seconds + nanoseconds / 1e9) * 1000 between two monotonic readings;
// 0 when `end` lies before `start`.
double duration_ms(OcrClock::time_point start, OcrClock::time_point end);

struct DetectionResult {
  std::vector<TextBox> boxes;  // reading order, source-image pixels
  std::vector<float> box_scores;  // the detection score of each box
  std::vector<TextCrop> crops;  // one per box when crops were asked for, else empty
  StageTimings timings;
};

struct RecognitionResult {
  std::string text;  // UTF-8
  float score = 0;
  // A short reading the recognizer did not see in its ink (spacing.h's
  // reading_unseen; judged on the capture roads only).
  bool unseen = false;
};

// One recognised line.
struct OcrTextItem {
  std::string text;  // as recognised, not trimmed
  TextBox box;
  float score = 0;
};

struct OcrOutput {
  std::vector<OcrTextItem> items;  // box order
  StageTimings timings;
};

}  // namespace ocr_engine
