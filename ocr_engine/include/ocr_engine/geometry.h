// Box geometry of the detection stage: minimum-area rectangles, corner order,
// rounding into an image and reading order. Pure functions on plain records,
// single-precision throughout; called by db_postprocess and the crop step.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ocr_engine/records.h"

namespace ocr_engine {

// A candidate box of the detection stage with its score.
struct DetBox {
  OcrQuad quad;
  float score = 0.0f;
};

// IEEE 754 totalOrder key: comparing keys as signed integers orders the floats
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
int32_t total_order_key(float value);
inline bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// Smallest enclosing rotated rectangle, corners ordered by order_box_corners;
// nothing for a degenerate point set.
std::optional<OcrQuad> min_area_box(std::span<const OcrPoint> points);

// min(max(|p0p1|, |p2p3|), max(|p0p3|, |p1p2|)); max and min ignore NaN.
float box_short_side(const OcrQuad& quad);

// Corner order by x (total order, stable); ties in y of a pair make the later
// point the upper one (plain comparison).
OcrQuad order_box_corners(OcrQuad quad);

// Same, deciding each pair by total order; ties keep the earlier point upper.
void order_box_corners_total(OcrQuad& quad);

// Rounds every coordinate half away from zero, then clamps x to
// [0, width - 1] and y to [0, height - 1]; NaN and -0 stay as they are.
void clamp_box_to_image(OcrQuad& quad, uint32_t width, uint32_t height);

// Stable sort by top-left y, then runs of successive y steps below 10 sorted
// by top-left x.
void sort_boxes_reading_order(std::vector<DetBox>& boxes);

// Euclidean distance in f32.
float point_distance(OcrPoint a, OcrPoint b);

}  // namespace ocr_engine
