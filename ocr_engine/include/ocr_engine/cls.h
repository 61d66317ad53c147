// The text-direction classification stage: crops resized into the
// classifier's batch tensor (BGR, left-aligned, zero padding), the winning
// class of each output row, and the 180-degree turn of upside-down crops.
// A crop wider than the input at its own aspect ratio is not squeezed: the
// model sees a few windows of it at their own aspect ratio and their mean
// output decides.
// Called by run_ocr between detection and recognition.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ocr_engine/cancel.h"
#include "ocr_engine/error.h"
#include "ocr_engine/records.h"
#include "ocr_engine/stage_model.h"

namespace ocr_engine {

struct ClsSettings {
  std::vector<std::string> labels{"0", "180"};
  std::array<uint64_t, 3> image_shape{3, 48, 192};  // channels, height, width
  uint64_t batch_size = 6;
  float thresh = 0.9f;
  size_t max_windows = 3;  // windows shown of one wide crop (0 counts as 1)
};

// Source columns [x0, x0 + width) of one crop that the model sees.
struct ClsWindow {
  uint32_t x0 = 0;
  uint32_t width = 0;
};

struct DirectionResult {
  std::string label;
  float score = 0.0f;
};

// ceil(w / max(h, 1) * height), limited to [1, width].
uint64_t cls_target_width(uint32_t crop_w, uint32_t crop_h, uint64_t height, uint64_t width);

// The windows of a crop: the whole crop when ceil(w / max(h, 1) * height) is
// at most `width`; else up to `max_windows` parts as wide as fill `width` at
// `height` unsqueezed, spread evenly from the left end to the right end.
std::vector<ClsWindow> cls_windows(uint32_t crop_w, uint32_t crop_h, uint64_t height, uint64_t width,
                                   size_t max_windows);

// The columns of one window, as an image of their own.
RgbImage crop_columns(const RgbImage& image, const ClsWindow& window);

// Fills one [3, H, W] element of the batch tensor from `crop`.
void write_cls_input(const RgbImage& crop, uint64_t height, uint64_t width, float* dst);

// Winning column of one output row (IEEE total order, last of equal maxima)
// and its label; a column past the labels is named by its number.
DirectionResult pick_direction(const float* row, size_t columns, const std::vector<std::string>& labels);

// A label holding "180" with a score strictly above the threshold.
bool is_upside_down(const DirectionResult& result, float thresh);

// A crop shows which way up it is only when it is clearly longer than high,
// a run of glyphs rather than one: at least kDirectionAspect times as wide as
// high, the ratio at which perspective_crop takes a crop for a line standing
// on end. A single glyph (a 6 or a 9 alone) is as readable turned as not.
inline constexpr float kDirectionAspect = 1.5f;
bool shows_direction(uint32_t crop_w, uint32_t crop_h);

// Turns the upside-down crops that show their direction in place, and
// names them in `turned` (their indices, in order) when it is given; returns
// the three cls durations.
OcrResult<StageTimings> classify_text_direction(const ClsSettings& settings, const ModelRunner& model,
                                                std::vector<TextCrop>& crops, const OcrCancelToken& token,
                                                std::vector<size_t>* turned = nullptr);

}  // namespace ocr_engine
