/*
 * Sums stage timings and converts clock intervals to milliseconds. run_pipeline adds up its
 * stages' timings, then overwrites total_ms with its own measured span.
 */
#include "ocr_engine/records.h"

namespace ocr_engine {

StageTimings& StageTimings::operator+=(const StageTimings& other) {
  prepare_ms += other.prepare_ms;
  det_preprocess_ms += other.det_preprocess_ms;
  det_inference_ms += other.det_inference_ms;
  det_postprocess_ms += other.det_postprocess_ms;
  crop_ms += other.crop_ms;
  cls_preprocess_ms += other.cls_preprocess_ms;
  cls_inference_ms += other.cls_inference_ms;
  cls_postprocess_ms += other.cls_postprocess_ms;
  rec_preprocess_ms += other.rec_preprocess_ms;
  rec_inference_ms += other.rec_inference_ms;
  rec_postprocess_ms += other.rec_postprocess_ms;
  assemble_ms += other.assemble_ms;
  total_ms += other.total_ms;
  return *this;
}

double duration_ms(OcrClock::time_point start, OcrClock::time_point end) {
  // A reversed interval counts as 0, so it cannot lower a sum.
  if (end < start) return 0.0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  // Whole seconds and the remainder are converted apart: 1,500,000,000 ns splits into 1 and
  // 500,000,000, giving 1500.0 ms.
  const auto seconds = elapsed / 1'000'000'000;
  const auto nanos = elapsed % 1'000'000'000;
  return (static_cast<double>(seconds) + static_cast<double>(nanos) / 1'000'000'000.0) * 1000.0;
}

}  // namespace ocr_engine
