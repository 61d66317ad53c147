#include "ai/ocr/backdrop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelu::ocr {
namespace {

CaptureImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                    std::uint8_t a = 255) {
  CaptureImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
  return image;
}

void set_pixel(CaptureImage& image, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

TEST(Backdrop, RingShapeAndClipping) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  const struct {
    const char* name;
    OcrRect box;
    std::optional<std::string> expected;
  } cases[] = {
      {"whole image", {0, 0, 40, 30}, std::nullopt},
      {"bigger than the image", {-5, -5, 100, 100}, std::nullopt},
      {"3 or more pixels right of the image", {43, 5, 4, 4}, std::nullopt},
      {"3 or more pixels below", {5, 33, 4, 4}, std::nullopt},
      {"huge edges", {-3e38f, -3e38f, inf, inf}, std::nullopt},
      {"infinite width from inside", {10, 10, inf, 5}, "#c8c8c8"},
      {"NaN box counts as 0", {nan, nan, nan, nan}, "#c8c8c8"},
      {"left edge", {0, 10, 5, 5}, "#c8c8c8"},
  };
  CaptureImage image = filled(40, 30, 200, 200, 200);
  for (const auto& c : cases) EXPECT_EQ(sample_backdrop_color(image, c.box), c.expected) << c.name;
}

TEST(Backdrop, MedianOfTheRingOnly) {
  // A grey ring around a box full of another colour: the inside is never read.
  CaptureImage image = filled(50, 50, 10, 20, 30);
  for (std::uint32_t y = 20; y < 24; ++y)
    for (std::uint32_t x = 20; x < 30; ++x) set_pixel(image, x, y, 255, 0, 0);
  EXPECT_EQ(sample_backdrop_color(image, {20, 20, 10, 4}), "#0a141e");

  // 120 ring pixels for a 10 x 4 box: 60 black and 60 white picks the upper middle.
  CaptureImage halves = filled(50, 50, 0, 0, 0);
  int white = 0;
  for (std::uint32_t y = 17; y < 27 && white < 60; ++y)
    for (std::uint32_t x = 17; x < 33 && white < 60; ++x) {
      const bool inside = x >= 20 && x < 30 && y >= 20 && y < 24;
      if (inside) continue;
      set_pixel(halves, x, y, 255, 255, 255);
      ++white;
    }
  EXPECT_EQ(sample_backdrop_color(halves, {20, 20, 10, 4}), "#ffffff");
  // 59 white and 61 black: black.
  set_pixel(halves, 17, 17, 0, 0, 0);
  EXPECT_EQ(sample_backdrop_color(halves, {20, 20, 10, 4}), "#000000");
}

TEST(Backdrop, ChannelsIndependentAndAlphaIgnored) {
  // A 3-pixel-wide image with a zero-size box at column 1 of a 1-row image:
  // the ring holds the whole row.
  CaptureImage row{3, 1, {10, 1, 200, 0, 30, 2, 100, 255, 20, 3, 150, 7}};
  EXPECT_EQ(sample_backdrop_color(row, {1, 0, 0, 0}), "#140296");  // red 20, green 2, blue 150
}

TEST(Backdrop, FractionalAndNegativeCoordinates) {
  // Columns carry their index in red: x 10.5 with width 2 covers 10..12, so the
  // ring's middle rows take columns 7..9 and 13..15.
  CaptureImage image = filled(30, 30, 0, 0, 0);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) set_pixel(image, x, y, static_cast<std::uint8_t>(x), 0, 0);
  // Rows 5..24 give 20 each of columns 7 8 9 13 14 15, the bands above and
  // below 6 each of 7..15: 174 values, of which index 87 is column 11.
  EXPECT_EQ(sample_backdrop_color(image, {10.5f, 5, 2, 20}), "#0b0000");
  // x -0.5 gives x0 = -1 and x1 = 1: the side rows take columns 1..3 (20 each),
  // the bands columns 0..3 (6 each): 84 values, index 42 is column 2.
  EXPECT_EQ(sample_backdrop_color(image, {-0.5f, 5, 1, 20}), "#020000");
}

TEST(Backdrop, ShortBufferGivesNothing) {
  CaptureImage image = filled(10, 10, 1, 2, 3);
  image.pixels.resize(10 * 9 * 4);
  EXPECT_EQ(sample_backdrop_color(image, {2, 2, 2, 2}), std::nullopt);
}

}  // namespace
}  // namespace pelu::ocr
