// Image operations of the OCR engine: the triangle-filter resizes of the
// detection and classification inputs, the letterbox, the bordered copy, the
// turns and the perspective crop. Pure functions on RGB images; the per-row
// work runs on the oneTBB pool and gives the same bytes with any worker count.
#pragma once

#include <array>
#include <cstdint>

#include "ocr_engine/geometry.h"
#include "ocr_engine/cancel.h"
#include "ocr_engine/error.h"
#include "ocr_engine/records.h"

namespace ocr_engine {

// Which rounding form of the triangle-kernel tap distance a stage uses:
// detection measures (j - (c - 0.5)) / s, classification (j + 0.5 - c) / s.
enum class TriangleTap { detection, classification };

// Separable triangle-kernel resize, vertical pass into f32 then horizontal,
// bytes clamped to 0..255 and rounded half away from zero. Equal sizes copy.
// A source or target with a zero side gives an all-zero target.
RgbImage resize_triangle(const RgbImage& image, uint32_t width, uint32_t height,
                         TriangleTap tap = TriangleTap::detection);

// A width x (height + 2 * pad) black image with `image` in rows pad.. .
RgbImage letterbox(const RgbImage& image, uint32_t pad);

// The per-channel median of the image's outermost pixel ring: the colour a
// capture's background most likely has. Black for an empty image.
std::array<uint8_t, 3> edge_colour(const RgbImage& image);

// A width x height image of `colour` with `image` placed at (left, top);
// the canvas must hold it.
RgbImage framed_copy(const RgbImage& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                     const std::array<uint8_t, 3>& colour);

// (width + 2b) x (height + 2b) copy whose border repeats the edge pixels.
RgbImage bordered_copy(const RgbImage& image, uint32_t border);

RgbImage rotate_180(const RgbImage& image);
// Quarter turn counter-clockwise: result (x, y) = source (w - 1 - y, x).
RgbImage rotate_90_ccw(const RgbImage& image);

// Cuts the quadrilateral p0..p3 (top-left, top-right, bottom-right,
// bottom-left) out of `image` by a projective warp with Catmull-Rom sampling,
// turning crops at least 1.5 times as tall as wide; corners that admit no
// transform give the clipped axis-aligned rectangle instead. Fails only with
// "invalid crop bounds" when that rectangle is empty.
OcrResult<RgbImage> perspective_crop(const RgbImage& image, const OcrQuad& quad);

// Saturating conversions used by the size rules: negative and NaN give 0.
uint32_t saturate_u32(float value);
uint64_t saturate_u64(float value);

}  // namespace ocr_engine
