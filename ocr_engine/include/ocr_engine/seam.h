// TEMPORARY seam: the records, error value and token that the engine's
// foundation module provides. Replaced by its headers once they land.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ocr {

// Carries an image, timings and recognition results through a run, with OcrResult wrapping either
// a value or an OcrError and a shared flag asking the run to stop. The types live in namespace
// ocr, so they are distinct from those of the same names in ocr_engine and do not convert to them.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3, RGB, rows top to bottom
};
using TextCrop = RgbImage;

// Built only through the two factories, so the cancelled flag, not the text, tells a stop from a
// failure.
class OcrError {
 public:
  static OcrError message(std::string text) { return OcrError(std::move(text), false); }
  static OcrError cancelled() { return OcrError("OCR operation was cancelled", true); }
  const std::string& text() const { return text_; }
  bool is_cancelled() const { return cancelled_; }

 private:
  OcrError(std::string text, bool cancelled) : text_(std::move(text)), cancelled_(cancelled) {}
  std::string text_;
  bool cancelled_;
};

// Test ok() first: value() on an error, or error() on a value, throws std::bad_variant_access.
template <class T>
class [[nodiscard]] OcrResult {
 public:
  // Both constructors are implicit, so a function can return either a plain value or an OcrError.
  OcrResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  OcrResult(OcrError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return data_.index() == 0; }
  T& value() & { return std::get<0>(data_); }
  // Moves the value out of a temporary or moved result, which spares a copy.
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T& value() const& { return std::get<0>(data_); }
  const OcrError& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, OcrError> data_;
};

// The atomic member makes the token non-copyable, so threads share one by reference.
struct OcrCancelToken {
  std::atomic<bool> cancelled{false};
  bool is_cancelled() const { return cancelled.load(); }
};

struct StageTimings {
  double prepare_ms = 0, det_preprocess_ms = 0, det_inference_ms = 0, det_postprocess_ms = 0, crop_ms = 0;
  double cls_preprocess_ms = 0, cls_inference_ms = 0, cls_postprocess_ms = 0;
  double rec_preprocess_ms = 0, rec_inference_ms = 0, rec_postprocess_ms = 0;
  double assemble_ms = 0, total_ms = 0;
  // A new timing field must be added here too, or its sums stay at zero.
  StageTimings& operator+=(const StageTimings& o) {
    prepare_ms += o.prepare_ms, det_preprocess_ms += o.det_preprocess_ms, det_inference_ms += o.det_inference_ms;
    det_postprocess_ms += o.det_postprocess_ms, crop_ms += o.crop_ms;
    cls_preprocess_ms += o.cls_preprocess_ms, cls_inference_ms += o.cls_inference_ms;
    cls_postprocess_ms += o.cls_postprocess_ms;
    rec_preprocess_ms += o.rec_preprocess_ms, rec_inference_ms += o.rec_inference_ms;
    rec_postprocess_ms += o.rec_postprocess_ms;
    assemble_ms += o.assemble_ms, total_ms += o.total_ms;
    return *this;
  }
};

using MonoTime = std::chrono::steady_clock::time_point;
inline MonoTime mono_now() { return std::chrono::steady_clock::now(); }
inline double elapsed_ms(MonoTime start, MonoTime end) {
  if (end < start) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  // Whole seconds and the remainder are converted apart: 1500000000 ns gives (1 + 0.5) * 1000 =
  // 1500 ms.
  return (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) * 1000.0;
}

struct RecognitionResult {
  std::string text;
  float score = 0.0f;
};

}  // namespace ocr
