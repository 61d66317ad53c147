/*
 * Finds text crops that are upside down and turns them by 180 degrees in place.
 * classify_text_direction works batch by batch: a crop becomes one or more column windows, each
 * window one tensor element, and the model's rows are read back in that same order to pick one
 * label per crop. Turning starts only after every batch has succeeded, so an earlier error or
 * cancellation leaves the crops as they were, while a cancellation during turning can leave some
 * already turned.
 */
#include "ocr_engine/cls.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ocr_engine/geometry.h"
#include "ocr_engine/image_ops.h"

namespace ocr_engine {

// The width the crop takes when scaled to the input's height, held between 1 and `width`. For an
// input 48 high and 192 wide, a 100x40 crop gives 2.5 * 48 = 120; a 400x40 crop gives 480, cut to
// 192 and so squeezed. A crop height of 0 counts as 1.
uint64_t cls_target_width(uint32_t crop_w, uint32_t crop_h, uint64_t height, uint64_t width) {
  const float ratio = static_cast<float>(crop_w) / static_cast<float>(std::max(crop_h, 1u));
  uint64_t target = saturate_u64(std::ceil(ratio * static_cast<float>(height)));
  target = std::min(target, width);
  return std::max<uint64_t>(target, 1);
}

// Fills one element of three planes in reverse channel order: a pixel's third byte goes to the
// first plane. Columns from the target width up to `width` are not written, so the caller must
// have zeroed `dst`.
void write_cls_input(const RgbImage& crop, uint64_t height, uint64_t width, float* dst) {
  // Maps a byte to -1..1: 0 gives -1, 255 gives 1. The zero padding thus lies at mid-grey.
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

// Takes the column with the largest key; on equal keys the later one wins, so {0.5, 0.5} picks
// column 1. No columns gives index 0 with score 0, and an index beyond the labels is returned as
// its number.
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

// The score must lie strictly above the threshold: at 0.9, a score of exactly 0.9 does not turn
// the crop.
bool is_upside_down(const DirectionResult& result, float thresh) {
  return result.label.find("180") != std::string::npos && result.score > thresh;
}

// Asked just before turning, so crops too narrow for it still go through the model.
bool shows_direction(uint32_t crop_w, uint32_t crop_h) {
  return static_cast<float>(crop_w) >= kDirectionAspect * static_cast<float>(crop_h);
}

// Splits a crop that would be squeezed into equally wide windows, the first at the left edge and,
// if there are several, the last ending at the right edge. For a 48x192 input (height by width), a
// 1000x40 crop has a span of 192 * 40 / 48 = 160 and needs 7 windows; with max_windows 3 they
// start at 0, 420 and 840, leaving gaps between them.
std::vector<ClsWindow> cls_windows(uint32_t crop_w, uint32_t crop_h, uint64_t height, uint64_t width,
                                   size_t max_windows) {
  const float ratio = static_cast<float>(crop_w) / static_cast<float>(std::max(crop_h, 1u));
  if (saturate_u64(std::ceil(ratio * static_cast<float>(height))) <= width) {
    return {ClsWindow{0, crop_w}};
  }
  // The widest source part that fills the input's width at the input's height.
  const double exact = std::floor(static_cast<double>(width) * std::max(crop_h, 1u) / static_cast<double>(height));
  // At least 1, because the next line divides by it, and never wider than the crop, so that `room`
  // cannot wrap below zero.
  const uint64_t span = exact >= crop_w ? crop_w : std::max<uint64_t>(static_cast<uint64_t>(exact), 1);
  const uint64_t fit = (crop_w + span - 1) / span;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(fit, std::max<size_t>(max_windows, 1)));
  std::vector<ClsWindow> windows;
  const uint64_t room = crop_w - span;
  for (size_t i = 0; i < count; ++i) {
    // Adding half the divisor rounds to the nearest column; a single window is handled apart, as
    // it would divide by zero.
    const uint64_t x0 = count == 1 ? 0 : (room * i + (count - 1) / 2) / (count - 1);
    windows.push_back(ClsWindow{static_cast<uint32_t>(x0), static_cast<uint32_t>(span)});
  }
  return windows;
}

RgbImage crop_columns(const RgbImage& image, const ClsWindow& window) {
  if (window.x0 == 0 && window.width == image.width) return image;
  RgbImage out{window.width, image.height, std::vector<uint8_t>(size_t{window.width} * image.height * 3)};
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.pixels.data() + (size_t{y} * image.width + window.x0) * 3;
    std::copy_n(src, size_t{window.width} * 3, out.pixels.data() + size_t{y} * window.width * 3);
  }
  return out;
}

OcrResult<StageTimings> classify_text_direction(const ClsSettings& s, const ModelRunner& model,
                                                std::vector<TextCrop>& crops, const OcrCancelToken& token,
                                                std::vector<size_t>* turned) {
  StageTimings timings;
  std::vector<std::optional<DirectionResult>> results(crops.size());
  const uint64_t height = s.image_shape[1], width = s.image_shape[2];
  // batch_size must be above 0, since it is the loop's step.
  for (size_t first = 0; first < crops.size(); first += s.batch_size) {
    if (token.is_cancelled()) return OcrError::cancelled();
    if (s.image_shape[0] != 3) return OcrError::message("only 3-channel classification input is supported");
    const size_t n = std::min<size_t>(s.batch_size, crops.size() - first);
    auto start = OcrClock::now();
    // Each crop is shown to the model as one or more windows; `owner` maps a
    // tensor element back to its crop.
    std::vector<std::vector<ClsWindow>> windows(n);
    std::vector<size_t> owner;
    for (size_t i = 0; i < n; ++i) {
      windows[i] = cls_windows(crops[first + i].width, crops[first + i].height, height, width, s.max_windows);
      owner.insert(owner.end(), windows[i].size(), i);
    }
    const size_t element = 3 * height * width, entries = owner.size();
    F32Array batch{{entries, 3, height, width}, std::vector<float>(entries * element, 0.0f)};
    for (size_t i = 0, e = 0; i < n; ++i) {
      if (token.is_cancelled()) return OcrError::cancelled();
      for (const ClsWindow& w : windows[i]) {
        write_cls_input(crop_columns(crops[first + i], w), height, width, batch.data.data() + e++ * element);
      }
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
    // Checked before any row is read, because the row pointers below rely on the shape.
    if (out.data.size() < rows * cols) {
      return OcrError::message("classification output holds fewer values than its shape " + shape_text(out.shape));
    }
    // Rows past this batch's elements are ignored, so that they never land on
    // a crop of a later batch; a crop missing any of its rows keeps no result.
    const size_t used = std::min(rows, entries);
    std::vector<float> mean(cols);
    for (size_t i = 0, r = 0; i < n && r < used; ++i) {
      const size_t count = windows[i].size();
      // Rows follow crop order, so once one crop's rows are incomplete, later crops have none.
      // With window counts 1, 3, 1 and only 3 rows, just the first crop gets a result.
      if (r + count > used) break;
      if (count == 1) {
        if (token.is_cancelled()) return OcrError::cancelled();
        results[first + i] = pick_direction(out.data.data() + r++ * cols, cols, s.labels);
        continue;
      }
      // A wide crop's windows vote by their mean output.
      std::fill(mean.begin(), mean.end(), 0.0f);
      for (size_t k = 0; k < count; ++k, ++r) {
        if (token.is_cancelled()) return OcrError::cancelled();
        const float* row = out.data.data() + r * cols;
        for (size_t c = 0; c < cols; ++c) mean[c] += row[c];
      }
      for (float& v : mean) v /= static_cast<float>(count);
      results[first + i] = pick_direction(mean.data(), cols, s.labels);
    }
    timings.cls_postprocess_ms += duration_ms(start, OcrClock::now());
  }
  auto start = OcrClock::now();
  for (size_t i = 0; i < crops.size(); ++i) {
    if (token.is_cancelled()) return OcrError::cancelled();
    // A crop without a result stays as it is.
    if (results[i] && is_upside_down(*results[i], s.thresh) && shows_direction(crops[i].width, crops[i].height)) {
      crops[i] = rotate_180(crops[i]);
      // Indices refer to `crops` and are appended in ascending order.
      if (turned != nullptr) turned->push_back(i);
    }
  }
  timings.cls_postprocess_ms += duration_ms(start, OcrClock::now());
  return timings;
}

}  // namespace ocr_engine
