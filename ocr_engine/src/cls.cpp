#include "ocr_engine/cls.h"

#include <algorithm>
#include <cmath>

#include "ocr_engine/geometry.h"
#include "ocr_engine/image_ops.h"

namespace ocr_engine {

uint64_t cls_target_width(uint32_t crop_w, uint32_t crop_h, uint64_t height, uint64_t width) {
  const float ratio = static_cast<float>(crop_w) / static_cast<float>(std::max(crop_h, 1u));
  uint64_t target = saturate_u64(std::ceil(ratio * static_cast<float>(height)));
  target = std::min(target, width);
  return std::max<uint64_t>(target, 1);
}

void write_cls_input(const RgbImage& crop, uint64_t height, uint64_t width, float* dst) {
  static const auto lut = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = ((static_cast<float>(v) / 255.0f) + -0.5f) * 2.0f;
    return t;
  }();
  const uint64_t target = cls_target_width(crop.width, crop.height, height, width);
  const RgbImage resized = resize_triangle(crop, static_cast<uint32_t>(target), static_cast<uint32_t>(height),
                                           TriangleTap::classification);
  const size_t plane = height * width;
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* px = resized.pixels.data() + y * target * 3;
    for (uint64_t x = 0; x < target; ++x) {
      dst[y * width + x] = lut[px[3 * x + 2]];
      dst[plane + y * width + x] = lut[px[3 * x + 1]];
      dst[2 * plane + y * width + x] = lut[px[3 * x]];
    }
  }
}

DirectionResult pick_direction(const float* row, size_t columns, const std::vector<std::string>& labels) {
  size_t best = 0;
  float score = 0.0f;
  if (columns > 0) {
    int32_t best_key = total_order_key(row[0]);
    score = row[0];
    for (size_t c = 1; c < columns; ++c) {
      const int32_t key = total_order_key(row[c]);
      if (key >= best_key) best_key = key, best = c, score = row[c];
    }
  }
  return {best < labels.size() ? labels[best] : std::to_string(best), score};
}

bool is_upside_down(const DirectionResult& result, float thresh) {
  return result.label.find("180") != std::string::npos && result.score > thresh;
}

OcrResult<StageTimings> classify_text_direction(const ClsSettings& s, const ModelRunner& model,
                                                std::vector<TextCrop>& crops, const OcrCancelToken& token) {
  StageTimings timings;
  std::vector<DirectionResult> results;
  const uint64_t height = s.image_shape[1], width = s.image_shape[2];
  for (size_t first = 0; first < crops.size(); first += s.batch_size) {
    if (token.is_cancelled()) return OcrError::cancelled();
    if (s.image_shape[0] != 3) return OcrError::message("only 3-channel classification input is supported");
    const size_t n = std::min<size_t>(s.batch_size, crops.size() - first);
    auto start = OcrClock::now();
    const size_t element = 3 * height * width;
    F32Array batch{{n, 3, height, width},
                      std::vector<float>(n * element, 0.0f)};
    for (size_t i = 0; i < n; ++i) {
      if (token.is_cancelled()) return OcrError::cancelled();
      write_cls_input(crops[first + i], height, width, batch.data.data() + i * element);
    }
    timings.cls_preprocess_ms += duration_ms(start, OcrClock::now());
    start = OcrClock::now();
    auto ran = model(batch);
    if (!ran.ok()) return ran.error();
    timings.cls_inference_ms += duration_ms(start, OcrClock::now());
    start = OcrClock::now();
    const F32Array& out = ran.value();
    if (out.shape.size() != 2) return shape_error(out.shape, 2);
    const size_t rows = out.shape[0], cols = out.shape[1];
    if (out.data.size() < rows * cols) {
      return OcrError::message("classification output holds fewer values than its shape " + shape_text(out.shape));
    }
    for (size_t r = 0; r < rows; ++r) {
      if (token.is_cancelled()) return OcrError::cancelled();
      results.push_back(pick_direction(out.data.data() + r * cols, cols, s.labels));
    }
    timings.cls_postprocess_ms += duration_ms(start, OcrClock::now());
  }
  auto start = OcrClock::now();
  for (size_t i = 0; i < crops.size() && i < results.size(); ++i) {
    if (token.is_cancelled()) return OcrError::cancelled();
    if (is_upside_down(results[i], s.thresh)) crops[i] = rotate_180(crops[i]);
  }
  timings.cls_postprocess_ms += duration_ms(start, OcrClock::now());
  return timings;
}

}  // namespace ocr_engine
