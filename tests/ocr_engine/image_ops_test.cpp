/*
 * Pins the exact output of the pixel operations: resizing, padding, turning, edge colour and
 * perspective cropping. Images are row-major with three bytes per pixel, so the tests index the
 * raw buffer by (y * width + x) * 3. Small hand-made images fix the arithmetic and solid or random
 * ones cover larger sizes. Cropping is tested along its stages: the output size, the sampling, the
 * quarter turn for tall boxes, and the plain rectangle copy used when the corners allow no
 * transform.
 */
#include "ocr_engine/image_ops.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ocr_engine/support/images.h"

namespace ocr_engine {
namespace {

using testing::pixel;
using testing::random_image;
using testing::solid_image;

// Corners run top-left, top-right, bottom-right, bottom-left; the crop takes its width and height
// from that order.
OcrQuad rect(float x0, float y0, float x1, float y1) { return OcrQuad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

TEST(ResizeTriangle, AveragesAndRoundsHalfAwayFromZero) {
  // The two pixels average per channel: (10 + 21) / 2 = 15.5 gives 16 and (0 + 1) / 2 = 0.5 gives
  // 1. Truncation would give 15 and 0, and rounding halves to even would turn 0.5 into 0.
  RgbImage img{2, 1, {10, 0, 255, 21, 1, 255}};
  const RgbImage out = resize_triangle(img, 1, 1);
  ASSERT_EQ(out.pixels.size(), 3u);
  EXPECT_EQ(out.pixels[0], 16);  // 15.5
  EXPECT_EQ(out.pixels[1], 1);   // 0.5
  EXPECT_EQ(out.pixels[2], 255);
  const RgbImage same = resize_triangle(img, 2, 1);
  EXPECT_EQ(same.pixels, img.pixels);
  // A solid image stays solid through up- and down-scaling on both axes.
  const RgbImage solid = solid_image(37, 11, 200, 100, 3);
  // Filter weights that did not add up to one would shift the colour here, most easily near the
  // borders, where part of the filter falls outside the image.
  for (auto [w, h] : {std::pair{80u, 32u}, {5u, 3u}, {37u, 40u}, {90u, 11u}}) {
    const RgbImage r = resize_triangle(solid, w, h, TriangleTap::classification);
    EXPECT_EQ(r.pixels, solid_image(w, h, 200, 100, 3).pixels) << w << "x" << h;
  }
  // A source with no columns has nothing to average, so the result is black at the requested size:
  // 3 * 2 * 3 = 18 zero bytes.
  EXPECT_EQ(resize_triangle(RgbImage{0, 4, {}}, 3, 2).pixels, std::vector<uint8_t>(18, 0));
}

TEST(ImageOps, SameBytesWithOneWorkerAndMany) {
  const RgbImage img = random_image(301, 203);
  const OcrQuad skew{{{12.3f, 20.1f}, {250.7f, 31.9f}, {245.2f, 120.4f}, {9.8f, 110.6f}}};
  // Runs each operation on the same input, so the two calls can differ only through how the work
  // is split among threads.
  auto run = [&] {
    std::vector<std::vector<uint8_t>> out;
    out.push_back(resize_triangle(img, 736, 480).pixels);
    out.push_back(resize_triangle(img, 64, 48, TriangleTap::classification).pixels);
    out.push_back(perspective_crop(img, skew).value().pixels);
    out.push_back(bordered_copy(img, 2).pixels);
    return out;
  };
  const auto many = run();
  std::vector<std::vector<uint8_t>> one;
  {
    // The limit holds only while this object lives; the block ends it before the comparison.
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = run();
  }
  EXPECT_EQ(one, many);
}

TEST(ImageOps, LetterboxBorderAndTurns) {
  const RgbImage img{2, 1, {1, 2, 3, 4, 5, 6}};
  // Two black rows go above and two below, so the height is 1 + 4 = 5. A row is 6 bytes, which
  // puts the image at bytes 12 to 17 and leaves 30 - 6 = 24 zeros.
  const RgbImage boxed = letterbox(img, 2);
  ASSERT_EQ(boxed.height, 5u);
  EXPECT_EQ(std::vector<uint8_t>(boxed.pixels.begin() + 12, boxed.pixels.begin() + 18), img.pixels);
  EXPECT_EQ(std::count(boxed.pixels.begin(), boxed.pixels.end(), 0), 24);

  const RgbImage bordered = bordered_copy(img, 2);
  ASSERT_EQ(bordered.width, 6u);
  ASSERT_EQ(bordered.height, 5u);
  EXPECT_EQ(pixel(bordered, 0, 0)[0], 1);  // corner repeats the edge pixel
  EXPECT_EQ(pixel(bordered, 5, 4)[0], 4);

  EXPECT_EQ(rotate_180(img).pixels, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
  const RgbImage one{1, 1, {9, 8, 7}};
  EXPECT_EQ(rotate_180(one).pixels, one.pixels);
  // 3 x 2 turned counter-clockwise: the right column becomes the top row.
  const RgbImage tall{3, 2, {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 0}};
  const RgbImage turned = rotate_90_ccw(tall);
  ASSERT_EQ(turned.width, 2u);
  ASSERT_EQ(turned.height, 3u);
  // Only the first channel is set, hence the stride of 3 below. Rows 1 2 3 and 4 5 6 become 3 6, 2
  // 5 and 1 4.
  const uint8_t want[] = {3, 6, 2, 5, 1, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(turned.pixels[i * 3], want[i]) << i;
}

TEST(ImageOps, EdgeColourAndFrame) {
  // 4 x 3, edge ring of 10 pixels: dark ink on 3 of them leaves the light background.
  RgbImage img = testing::solid_image(4, 3, 250, 240, 230);
  for (uint32_t x : {0u, 1u, 2u}) std::fill_n(img.pixels.data() + x * 3, 3, 10);
  std::fill_n(img.pixels.data() + (4 + 1) * 3, 3, 0);  // inside the ring: not counted
  // Seven of the ten ring pixels are light, and their colour comes back unmixed. A mean would give
  // (7 * 250 + 3 * 10) / 10 = 178 in the first channel.
  EXPECT_EQ(edge_colour(img), (std::array<uint8_t, 3>{250, 240, 230}));
  EXPECT_EQ(edge_colour(RgbImage{1, 1, {7, 8, 9}}), (std::array<uint8_t, 3>{7, 8, 9}));
  // An empty image has no edge to read and gives black.
  EXPECT_EQ(edge_colour(RgbImage{}), (std::array<uint8_t, 3>{0, 0, 0}));

  // The image is placed at column 1, row 2 of a 4 x 4 frame. The other 16 - 2 = 14 pixels take the
  // fill colour.
  const RgbImage framed = framed_copy(RgbImage{2, 1, {1, 2, 3, 4, 5, 6}}, 1, 2, 4, 4, {9, 9, 9});
  ASSERT_EQ(framed.width, 4u);
  ASSERT_EQ(framed.height, 4u);
  EXPECT_EQ(pixel(framed, 1, 2)[0], 1);
  EXPECT_EQ(pixel(framed, 2, 2)[2], 6);
  EXPECT_EQ(std::count(framed.pixels.begin(), framed.pixels.end(), 9), 14 * 3);
}

TEST(PerspectiveCrop, AxisAlignedBoxCopiesThePixels) {
  const RgbImage img = random_image(100, 100);
  // Output pixel (x, y) samples source (10 + x, 10 + y). Interpolation may still round a channel
  // by one, so the bytes are not compared exactly.
  const auto crop = perspective_crop(img, rect(10, 10, 30, 20));
  ASSERT_TRUE(crop.ok());
  ASSERT_EQ(crop->width, 20u);
  ASSERT_EQ(crop->height, 10u);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 20; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(pixel(*crop, x, y)[c] - pixel(img, 10 + x, 10 + y)[c]), 1);
}

TEST(PerspectiveCrop, SamplesTooNearTheEdgeAreBlack) {
  const RgbImage white = solid_image(100, 100, 255, 255, 255);
  const auto at_origin = perspective_crop(white, rect(0, 0, 20, 10));
  ASSERT_TRUE(at_origin.ok());
  // Samples in source row 0 or column 0 lack a full neighbourhood and turn black, even though the
  // source is white throughout.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(pixel(*at_origin, 0, i)[0], 0);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(pixel(*at_origin, i, 0)[0], 0);
  EXPECT_EQ(pixel(*at_origin, 5, 5)[0], 255);
  // The right-hand test is one column stricter than the neighbourhood needs:
  // a sample at x = 96 is interpolated, one at x = 97 is black.
  const auto last_96 = perspective_crop(white, rect(90, 10, 97, 20));
  const auto last_97 = perspective_crop(white, rect(91, 10, 98, 20));
  EXPECT_EQ(pixel(*last_96, 6, 5)[0], 255);
  EXPECT_EQ(pixel(*last_97, 6, 5)[0], 0);
}

TEST(PerspectiveCrop, SizesAndQuarterTurn) {
  const RgbImage img = random_image(100, 100);
  struct Case {
    OcrQuad box;
    uint32_t w, h;
  };
  // Sizes are floored but kept at 1 or more, so half a pixel still gives a 1 x 1 crop. A crop that
  // turns swaps its sides, which is why the 10 x 15 box is expected as 15 x 10.
  const Case cases[] = {
      {rect(20, 20, 30, 35), 15, 10},                                           // ratio 1.5 turns
      {rect(20, 20, 30, 34), 10, 14},                                           // 1.4 does not
      {OcrQuad{{{10, 10}, {10.5f, 10}, {10.5f, 10.5f}, {10, 10.5f}}}, 1, 1},  // sub-pixel box
      {rect(10, 10, 12.99f, 20), 10, 2},  // 2.99 floors to 2, then 2 x 10 turns
  };
  for (const Case& c : cases) {
    const auto crop = perspective_crop(img, c.box);
    ASSERT_TRUE(crop.ok());
    EXPECT_EQ(crop->width, c.w);
    EXPECT_EQ(crop->height, c.h);
  }
  // The turned crop's top row is the warped crop's right-most column.
  const auto turned = perspective_crop(img, rect(20, 20, 30, 35));
  // The box covers columns 20 to 29, so after a counter-clockwise turn the first pixel is the top
  // of column 29.
  EXPECT_NEAR(pixel(*turned, 0, 0)[0], pixel(img, 29, 20)[0], 1);
}

TEST(PerspectiveCrop, CornersWithoutTransformFallBackToTheirRectangle) {
  const RgbImage img = random_image(100, 100);
  // Two repeated corners admit no projective mapping.
  const auto copy = perspective_crop(img, OcrQuad{{{5.5f, 3.0f}, {7.2f, 4.5f}, {5.5f, 3.0f}, {7.2f, 4.5f}}});
  ASSERT_TRUE(copy.ok());
  ASSERT_EQ(copy->width, 3u);
  ASSERT_EQ(copy->height, 2u);
  // The bounds widen to whole pixels: x from 5.5 to 7.2 becomes 5 to 8, y from 3 to 4.5 becomes 3
  // to 5, hence 3 x 2. Nine bytes are the whole second row, copied without interpolation.
  EXPECT_EQ(0, std::memcmp(pixel(*copy, 0, 1), pixel(img, 5, 4), 9));

  // A rectangle wholly to the right of the image is clamped to its last column, 99, and still
  // yields a crop one pixel wide.
  const auto right = perspective_crop(img, OcrQuad{{{120, 3}, {130, 4.5f}, {120, 3}, {130, 4.5f}}});
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(right->width, 1u);
  EXPECT_EQ(0, std::memcmp(pixel(*right, 0, 0), pixel(img, 99, 3), 3));

  // The first rectangle has no width. The second ends at x = 0, so clamping its left side to 0
  // leaves no width either.
  for (const OcrQuad& bad : {OcrQuad{{{5, 1}, {5, 9}, {5, 1}, {5, 9}}}, OcrQuad{{{-3, 1}, {0, 9}, {-3, 1}, {0, 9}}}}) {
    const auto failed = perspective_crop(img, bad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().plain(), "invalid crop bounds");
  }
}

}  // namespace
}  // namespace ocr_engine
