/*
 * Checks the steps on both sides of Windows text recognition, with hand-built results in place of
 * an engine's. Going in, a capture is reduced in size, its pixels are reordered and copied into a
 * bitmap plane; coming out, recognised words are joined into segments. The scale factor links the
 * two halves: the bitmap step returns it, and the line reader multiplies boxes by it to get back
 * to capture coordinates.
 */
#include "ai/ocr/windows_ocr.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelu::ocr {
namespace {

// The factor is the longer side divided by max, and the other side is divided by it and rounded,
// halves upwards: 9 / 2.0 = 4.5 gives 5. 1 / 2.4 would round to 0, so a side is kept at 1 or more.
// A max of 0 means no bound, and an empty image keeps its size.
TEST(WindowsOcr, ReducedSizes) {
  const struct {
    std::uint32_t w, h, max;
    std::uint32_t out_w, out_h;
    double factor;
  } cases[] = {
      {1000, 9, 500, 500, 5, 2.0},   {1000, 3, 500, 500, 2, 2.0}, {1200, 1, 500, 500, 1, 2.4},
      {500, 300, 500, 500, 300, 1.0}, {9000, 7000, 0, 9000, 7000, 1.0}, {0, 7000, 10, 0, 7000, 1.0},
      {300, 1000, 500, 150, 500, 2.0},
  };
  for (const auto& c : cases) {
    auto size = reduced_size(c.w, c.h, c.max);
    EXPECT_EQ(size.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.out_h) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(size.factor, c.factor) << c.w << "x" << c.h;
  }
}

// Offset plus length must stay within the capacity: 8 + 8 fills 16 exactly and passes, 9 + 8 does
// not.
TEST(WindowsOcr, PlaneCopyRefusesWhatDoesNotFit) {
  std::vector<std::uint8_t> plane(16, 0);
  const std::vector<std::uint8_t> bytes(8, 7);
  const char* small = "locked bitmap plane smaller than the capture";
  EXPECT_EQ(copy_into_plane(nullptr, 16, 0, bytes).error(), small);
  EXPECT_EQ(copy_into_plane(plane.data(), 16, -1, bytes).error(), small);  // would write before the buffer
  // The smallest int, written as a subtraction because 2147483648 does not fit an int before the
  // minus applies.
  EXPECT_EQ(copy_into_plane(plane.data(), 16, -2147483647 - 1, bytes).error(), small);
  EXPECT_EQ(copy_into_plane(plane.data(), 16, 9, bytes).error(), small);
  EXPECT_EQ(copy_into_plane(plane.data(), 7, 0, bytes).error(), small);
  ASSERT_TRUE(copy_into_plane(plane.data(), 16, 8, bytes).ok());
  EXPECT_EQ(plane[7], 0);
  EXPECT_EQ(plane[8], 7);
  EXPECT_EQ(plane[15], 7);
}

// RGBA becomes BGRA, so the first and third byte of each pixel trade places and alpha stays last.
TEST(WindowsOcr, BitmapSwapsRedAndBlue) {
  CaptureImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8, 99}};  // a trailing partial pixel
  auto bitmap = capture_to_software_bitmap(image, 4096);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error();
  EXPECT_EQ(bitmap->first.bgra, (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ(bitmap->second, 1.0);

  // 2 x 2 pixels need 16 bytes and 4 are given.
  CaptureImage short_image{2, 2, {1, 2, 3, 4}};
  EXPECT_EQ(capture_to_software_bitmap(short_image, 0).error(), "locked bitmap plane smaller than the capture");
}

TEST(WindowsOcr, BitmapReducedLinearly) {
  // 4 x 2 of uniform colour becomes 2 x 1 of the same colour.
  CaptureImage image{4, 2, {}};
  for (int i = 0; i < 8; ++i) image.pixels.insert(image.pixels.end(), {10, 20, 30, 40});
  auto bitmap = capture_to_software_bitmap(image, 2);
  ASSERT_TRUE(bitmap.ok()) << bitmap.error();
  EXPECT_EQ(bitmap->first.width, 2u);
  EXPECT_EQ(bitmap->first.height, 1u);
  EXPECT_EQ(bitmap->first.bgra, (std::vector<std::uint8_t>{30, 20, 10, 40, 30, 20, 10, 40}));
  EXPECT_DOUBLE_EQ(bitmap->second, 2.0);
}

// Both reads of this word succeed; the failure tests overwrite one of them with an Err.
platform::OcrWord word(std::string text, float x, float y, float w, float h) {
  return platform::OcrWord{platform::OcrWordRect{x, y, w, h}, std::move(text)};
}

// The box is the union of the words that are not blank: x 10 to 50 and y 0 to 4, doubled to 20, 0,
// 80 and 8. The blank 500 x 500 word must not widen it. Lines with no visible text, no height or
// no words give no segment.
TEST(WindowsOcr, LinesBecomeSegments) {
  platform::OcrResult result;
  result.lines = std::vector<platform::OcrLine>{
      {std::vector<platform::OcrWord>{word("Hello", 10, 1, 20, 2), word("   ", 0, 0, 500, 500),
                                      word("world", 35, 0, 15, 4)}},
      {std::vector<platform::OcrWord>{word(" \t", 1, 1, 5, 5)}},
      {std::vector<platform::OcrWord>{word("flat", 1, 1, 5, 0)}},
      {std::vector<platform::OcrWord>{}},
  };
  auto segments = read_windows_ocr_lines(result, 2.0);
  ASSERT_TRUE(segments.ok()) << segments.error();
  ASSERT_EQ(segments->size(), 1u);
  const OcrSegment& s = segments->front();
  EXPECT_EQ(s.text, "Hello world");
  EXPECT_FLOAT_EQ(s.bbox.x, 20);
  EXPECT_FLOAT_EQ(s.bbox.y, 0);
  EXPECT_FLOAT_EQ(s.bbox.w, 80);
  EXPECT_FLOAT_EQ(s.bbox.h, 8);
  EXPECT_FLOAT_EQ(s.lineHeight, 8);
  EXPECT_FALSE(s.confidence.has_value());
  EXPECT_FALSE(s.bg.has_value());
  EXPECT_STREQ(s.source, "windows");

  platform::OcrResult empty;
  EXPECT_TRUE(read_windows_ocr_lines(empty, 1.0)->empty());
}

// The first read that fails ends the whole call, with the step's name before the cause. In the
// last case even the good first line is not returned.
TEST(WindowsOcr, ReadFailuresNameTheirStep) {
  platform::OcrResult no_lines;
  no_lines.lines = Err{"denied (0x80070005)"};
  EXPECT_EQ(read_windows_ocr_lines(no_lines, 1).error(), "OcrResult::Lines: denied (0x80070005)");

  platform::OcrResult bad_words;
  bad_words.lines = std::vector<platform::OcrLine>{{Err{"0x00000000"}}};
  EXPECT_EQ(read_windows_ocr_lines(bad_words, 1).error(), "OcrLine::Words: 0x00000000");

  platform::OcrWord no_rect = word("a", 0, 0, 1, 1);
  no_rect.bounding_rect = Err{"x"};
  platform::OcrResult bad_rect;
  bad_rect.lines = std::vector<platform::OcrLine>{{std::vector<platform::OcrWord>{no_rect}}};
  EXPECT_EQ(read_windows_ocr_lines(bad_rect, 1).error(), "OcrWord::BoundingRect: x");

  platform::OcrWord no_text = word("a", 0, 0, 1, 1);
  no_text.text = Err{"y"};
  platform::OcrResult bad_text;
  bad_text.lines = std::vector<platform::OcrLine>{{std::vector<platform::OcrWord>{word("fine", 0, 0, 5, 5)}},
                                                  {std::vector<platform::OcrWord>{no_text}}};
  EXPECT_EQ(read_windows_ocr_lines(bad_text, 1).error(), "OcrWord::Text: y");
}

}  // namespace
}  // namespace pelu::ocr
