// Detection post-processing: the dilated text mask of the probability map,
// its 8-connected regions, the box of each region (score, unclip, second
// rectangle, scaling into the detection input image) and the mapping of the
// boxes back to the source image. Called by det (detect_text); pure functions
// apart from the cancellation tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ocr_engine/geometry.h"
#include "ocr_engine/cancel.h"
#include "ocr_engine/error.h"
#include "ocr_engine/records.h"

namespace ocr_engine {

// Row-major view of the probability plane [0, 0, ., .] of the model output.
struct ProbabilityMap {
  const float* data = nullptr;
  size_t width = 0;
  size_t height = 0;
  float at(size_t x, size_t y) const { return data[y * width + x]; }
};

struct TextComponent {
  std::vector<std::pair<size_t, size_t>> pixels;  // acceptance order, seed first
  size_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  uint64_t positive_count = 0;
  float positive_prob_sum = 0.0f;
};

// The box-stage settings of the detection section.
struct BoxSettings {
  float box_thresh = 0.5f;
  float unclip_ratio = 1.6f;
  uint32_t min_size = 3;
  uint64_t max_candidates = 1000;
};

// 1 where a probability above `thresh` dilates by one cell right and down.
// Tests the token every 16 rows.
OcrResult<std::vector<uint8_t>> text_mask(const ProbabilityMap& map, float thresh, const OcrCancelToken& token);

// Labels the 8-connected regions of `mask` in scan order and hands each
// finished one to `on_component`, which answers true to stop the scan.
OcrResult<std::monostate> label_components(const ProbabilityMap& map, const std::vector<uint8_t>& mask,
                                           const OcrCancelToken& token,
                                           const std::function<bool(const TextComponent&)>& on_component);

// Mean probability of the map cells the quad covers (scan-line fill).
float polygon_score(const ProbabilityMap& map, const OcrQuad& quad);

// The quad grown by |area| * ratio / perimeter on every edge; nothing for a
// degenerate quad.
std::optional<OcrQuad> unclip_box(const OcrQuad& quad, float ratio);

// Steps from component to scored box in detection-input pixels (w x h
// image, map scaled by fx, fy); nothing when the component is dropped.
std::optional<DetBox> box_from_component(const TextComponent& component, const ProbabilityMap& map,
                                         const std::vector<uint8_t>& mask, const BoxSettings& settings, float fx,
                                         float fy, uint32_t w, uint32_t h);

// Detection-input pixels to source pixels: y - pad, scaled, clamped; no rounding.
void map_box_to_source(OcrQuad& quad, uint32_t pad, float sx, float sy, uint32_t src_w, uint32_t src_h);

}  // namespace ocr_engine
