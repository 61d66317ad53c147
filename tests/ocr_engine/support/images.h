// Small image helpers for the OCR engine tests.
#pragma once

#include <cstdint>
#include <random>

#include "ocr_engine/records.h"

namespace ocr_engine::testing {

inline RgbImage solid_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RgbImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 3)};
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    img.pixels[3 * i] = r, img.pixels[3 * i + 1] = g, img.pixels[3 * i + 2] = b;
  }
  return img;
}

// The mt19937 sequence is fixed by the C++ standard, so the same size and seed give the same
// pixels on every platform.
inline RgbImage random_image(uint32_t w, uint32_t h, uint32_t seed = 7) {
  std::mt19937 gen(seed);
  RgbImage img{w, h, std::vector<uint8_t>(size_t{w} * h * 3)};
  for (auto& v : img.pixels) v = static_cast<uint8_t>(gen() & 0xFF);
  return img;
}

// Points at the red byte of the pixel, with no bounds check; at width 320, x 2 and y 1 give offset
// 966. The pointer is good only while the image's pixel buffer lives.
inline const uint8_t* pixel(const RgbImage& img, uint32_t x, uint32_t y) {
  return img.pixels.data() + (size_t{y} * img.width + x) * 3;
}

}  // namespace ocr_engine::testing
